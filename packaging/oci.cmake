# Packs the static p8 of each platform into a container image of its own, FROM scratch, gathers the
# images under one multi-platform OCI image index named p8:<version>, and writes it as an OCI
# image layout packed in an uncompressed tar, which podman load, skopeo copy oci-archive:... and
# docker load read (Docker with its containerd image store: its older store reads only the
# manifest.json of docker save's own format, which cannot tell platforms apart). Like the other
# artifacts it records nothing of the machine, the user or the moment of the build: every time in it
# is EPOCH, every entry is owned by 0/0, and the tar is packed as packaging/archive.cmake packs tarballs.
#
# Each image holds the program and what its license asks to travel with it, and nothing else: no
# shell, no C library, since the static p8 needs no file at all.
#   /usr/bin/p8                                  the entrypoint
#   /usr/share/doc/p8/LICENSE, THIRD-PARTY-NOTICES
# /usr/bin/p8 rather than /p8: the path the Debian package installs it at, so a script that calls it
# works in both, and an image that copies it in (COPY --from=p8:<tag> /usr/bin/p8 /usr/bin/) finds it
# on the PATH. The notices lie where Debian keeps a package's documents.
#
# The images are made by buildah, in a storage of their own inside WORK (the vfs driver, which
# works on any file system and without privileges), so that the user's images and the system's
# container configuration are neither touched nor read. buildah 1.28 keeps one thing outside it
# when run as root: containers/image's cache of blob digests, /var/lib/containers/cache, which it
# has no option to move; it only speeds up copies and never reaches an image.
#
# An OCI tag may not hold the '+' of a trial version, 1.0.0+dirty: such a version is tagged with '-'
# in its place, 1.0.0-dirty, as container tooling tags semantic versions' build metadata.
#
# Usage: cmake "-DIMAGES=<stage folder>=<os/arch[/variant]>;..." -DVERSION=<version> -DREVISION=<commit>
#              -DEPOCH=<seconds> -DOUTPUT=<dir>/p8-<version>-oci.tar -DWORK=<scratch folder, emptied>
#              [-DSOURCE_URL=<url>] -P packaging/oci.cmake
#   <stage folder>  holds p8, LICENSE and THIRD-PARTY-NOTICES, as the install of a static build makes it
#   <os/arch[/variant]>  the image's platform as OCI names it: linux/amd64, linux/arm/v7, ...; name
#                        arm's variant, which buildah would otherwise make v7

include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
p8_require_arguments(IMAGES VERSION REVISION EPOCH OUTPUT WORK)

function(run)
    p8_run(IN ${WORK} QUIET COMMAND ${ARGN})
endfunction()

string(REPLACE "+" "-" tag "${VERSION}")
if(NOT tag MATCHES "^[A-Za-z0-9_][A-Za-z0-9_.-]*$")
    message(FATAL_ERROR "The version '${VERSION}' makes no valid image tag")
endif()

find_program(buildah_program buildah REQUIRED)
find_program(tar_program NAMES gtar tar REQUIRED)
execute_process(COMMAND ${tar_program} --version OUTPUT_VARIABLE tar_version)
if(NOT tar_version MATCHES "GNU tar")
    message(FATAL_ERROR "Packing the image needs GNU tar, for --sort, --owner and --mtime")
endif()

# buildah's storage and its settings, in WORK alone: storage.conf and containers.conf stand in for
# the system's and the user's, and move the lock files of the network configuration, which buildah
# takes even though nothing here runs, out of /etc/cni. XDG_DATA_HOME holds a non-root user's blob
# digest cache; TMPDIR the copies buildah makes while it commits and pushes.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/tmp)
file(WRITE ${WORK}/storage.conf
     "[storage]\ndriver = \"vfs\"\ngraphroot = \"${WORK}/storage\"\nrunroot = \"${WORK}/run\"\n")
file(WRITE ${WORK}/containers.conf "[network]\nnetwork_config_dir = \"${WORK}/network\"\n")
set(buildah ${CMAKE_COMMAND} -E env CONTAINERS_STORAGE_CONF=${WORK}/storage.conf
            CONTAINERS_CONF=${WORK}/containers.conf XDG_DATA_HOME=${WORK}/data TMPDIR=${WORK}/tmp
            ${buildah_program})

set(annotations org.opencontainers.image.title=p8 org.opencontainers.image.version=${VERSION}
                org.opencontainers.image.licenses=MIT org.opencontainers.image.revision=${REVISION})
if(SOURCE_URL)
    list(APPEND annotations org.opencontainers.image.source=${SOURCE_URL})
endif()
# buildah records an image's base, empty for scratch, unless told to drop it.
set(config_options --annotation org.opencontainers.image.base.name-
                   --annotation org.opencontainers.image.base.digest-)
foreach(annotation IN LISTS annotations)
    list(APPEND config_options --annotation ${annotation})
endforeach()

set(index 0)
foreach(image IN LISTS IMAGES)
    if(NOT image MATCHES "^(.+)=([a-z0-9]+)/([a-z0-9]+)(/([a-z0-9]+))?$")
        message(FATAL_ERROR "IMAGES holds <stage folder>=<os/arch[/variant]>, not '${image}'")
    endif()
    set(stage ${CMAKE_MATCH_1})
    set(platform --os ${CMAKE_MATCH_2} --arch ${CMAKE_MATCH_3})
    if(CMAKE_MATCH_5)
        list(APPEND platform --variant ${CMAKE_MATCH_5})
    endif()
    foreach(file IN ITEMS p8 LICENSE THIRD-PARTY-NOTICES)
        if(NOT EXISTS ${stage}/${file})
            message(FATAL_ERROR "${stage} has no ${file}")
        endif()
    endforeach()

    math(EXPR index "${index} + 1")
    set(container image-${index})
    run(${buildah} from --quiet --name ${container} scratch)
    # Owners and modes are given, not taken from the stage, where they are the builder's and the
    # umask's. buildah makes the folders above the files 755.
    run(${buildah} add --quiet --chown 0:0 --chmod 755 ${container} ${stage}/p8 /usr/bin/p8)
    run(${buildah} add --quiet --chown 0:0 --chmod 644 ${container} ${stage}/LICENSE
                   ${stage}/THIRD-PARTY-NOTICES /usr/share/doc/p8/)
    # Without --created-by the history's one entry would name /bin/sh, which the image does not have.
    run(${buildah} config ${platform} --entrypoint "[\"/usr/bin/p8\"]" ${config_options}
                   --created-by "packaging/oci.cmake: p8, LICENSE, THIRD-PARTY-NOTICES"
                   ${container})
    # --timestamp dates the image, its history and every file in its layer; --identity-label=false
    # leaves out the label naming buildah's version.
    run(${buildah} commit --quiet --rm --identity-label=false --timestamp ${EPOCH} --manifest p8
                   ${container})
endforeach()
# The list buildah keeps is Docker's kind; --format oci writes it as an OCI image index. The push
# compresses each layer with gzip, which gives the same bytes for the same buildah.
# Named p8:<tag> in the layout, the name podman load and docker load give the image.
run(${buildah} manifest push --quiet --all --format oci p8 oci:${WORK}/layout:p8:${tag})

# The modes buildah gave, and no write permission beyond the owner's whatever the umask was.
run(chmod -R u+rwX,go+rX,go-w ${WORK}/layout)
file(REMOVE ${OUTPUT})
cmake_path(GET OUTPUT PARENT_PATH output_dir)
file(MAKE_DIRECTORY ${output_dir})
# The layout's entries at the archive's root, where the readers look for them, in name order. GNU
# tar rather than a push to oci-archive:, which tars the layout with the owners' names and the
# moment it was written.
execute_process(
    COMMAND ${tar_program} --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner
            --mtime=@${EPOCH} --mode=go-w --file=${OUTPUT} blobs index.json oci-layout
    WORKING_DIRECTORY ${WORK}/layout
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "tar failed: ${result}")
endif()
message(STATUS "Packed ${OUTPUT}, named p8:${tag}")
