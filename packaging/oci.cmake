# Packs the container image, the artifact ARTIFACT of the release's manifest: the static p8 of each
# platform with an image, from its installed tree, in an image of its own FROM scratch; the images
# gathered under one multi-platform OCI image index named p8:<tag>, and written as an OCI image
# layout packed in an uncompressed tar, which podman load, skopeo copy oci-archive:... and docker
# load read (Docker with its containerd image store: its older store reads only the manifest.json
# of docker save's own format, which cannot tell platforms apart). Like the other artifacts it
# records nothing of the machine, the user or the moment of the build: every time in it is the
# release's, every entry is owned by 0/0, and the tar is packed as every archive of the release is.
#
# Each image holds what the oci column of cmake/install_layout.cmake says, and nothing else: no
# shell, no C library, since the static p8 needs no file at all. The program lies at /usr/bin/p8
# rather than /p8: the path the Debian package installs it at, so a script that calls it works in
# both, and an image that copies it in (COPY --from=p8:<tag> /usr/bin/p8 /usr/bin/) finds it on the
# PATH. The notices lie where Debian keeps a package's documents.
#
# The images are made by buildah, in a storage of their own beside the output (p8_buildah). An image
# tag may not hold the '+' of a trial version, 1.0.0+dirty: the manifest tags it 1.0.0-dirty, as
# container tooling tags semantic versions' build metadata.
#
# Usage: cmake -DMANIFEST=<manifest.json> -DARTIFACT=<file name> -P packaging/oci.cmake

include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
p8_require_arguments(MANIFEST ARTIFACT)
p8_read_manifest(${MANIFEST} ${ARTIFACT})
set(EPOCH ${RELEASE_epoch})
# buildah's storage beside the output, under a name without the version, whose "+" buildah would
# read as a separator.
cmake_path(GET ARTIFACT_output PARENT_PATH output_dir)
set(work ${output_dir}/oci-work)

function(run)
    p8_run(IN ${work} QUIET COMMAND ${ARGN})
endfunction()

if(NOT ARTIFACT_tag MATCHES "^[A-Za-z0-9_][A-Za-z0-9_.-]*$")
    message(FATAL_ERROR "The version '${RELEASE_version}' makes no valid image tag")
endif()
p8_buildah(${work} buildah)

set(annotations org.opencontainers.image.title=p8 org.opencontainers.image.version=${RELEASE_version}
                org.opencontainers.image.licenses=MIT org.opencontainers.image.revision=${RELEASE_revision})
if(RELEASE_source_url)
    list(APPEND annotations org.opencontainers.image.source=${RELEASE_source_url})
endif()
# buildah records an image's base, empty for scratch, unless told to drop it.
set(config_options --annotation org.opencontainers.image.base.name-
                   --annotation org.opencontainers.image.base.digest-)
foreach(annotation IN LISTS annotations)
    list(APPEND config_options --annotation ${annotation})
endforeach()

foreach(image IN LISTS ARTIFACT_images)
    p8_json_members("${image}" IMAGE)
    string(JSON oci GET "${IMAGE_platform}" oci)
    string(REPLACE "/" ";" oci "${oci}")
    list(POP_FRONT oci os arch variant)
    set(platform --os ${os} --arch ${arch})
    if(variant)
        list(APPEND platform --variant ${variant})
    endif()

    set(container image-${IMAGE_build})
    run(${buildah} from --quiet --name ${container} scratch)
    # Owners and modes are given, not left to buildah. buildah makes the folders above the files 755.
    set(names "")
    foreach(path mode IN ZIP_LISTS IMAGE_files IMAGE_modes)
        run(${buildah} add --quiet --chown 0:0 --chmod ${mode} ${container} ${IMAGE_tree}/${path} /${path})
        cmake_path(GET path FILENAME name)
        list(APPEND names ${name})
    endforeach()
    list(JOIN names ", " names)
    # Without --created-by the history's one entry would name /bin/sh, which the image does not have.
    run(${buildah} config ${platform} --entrypoint "[\"/${IMAGE_program}\"]" ${config_options}
                   --created-by "packaging/oci.cmake: ${names}" ${container})
    # --timestamp dates the image, its history and every file in its layer; --identity-label=false
    # leaves out the label naming buildah's version.
    run(${buildah} commit --quiet --rm --identity-label=false --timestamp ${EPOCH} --manifest p8 ${container})
endforeach()
# The list buildah keeps is Docker's kind; --format oci writes it as an OCI image index. The push
# compresses each layer with gzip, which gives the same bytes for the same buildah.
# Named p8:<tag> in the layout, the name podman load and docker load give the image.
run(${buildah} manifest push --quiet --all --format oci p8 oci:${work}/layout:p8:${ARTIFACT_tag})

# The layout's entries at the archive's root, where the readers look for them. GNU tar rather than a
# push to oci-archive:, which tars the layout with the owners' names and the moment it was written.
p8_pack_tar(IN ${work}/layout OUTPUT ${ARTIFACT_output} ENTRIES blobs index.json oci-layout)
message(STATUS "Packed ${ARTIFACT_output}, named p8:${ARTIFACT_tag}")
