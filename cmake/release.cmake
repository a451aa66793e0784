# The release: every artifact of every platform in platforms.cmake, each program built once per link
# from this source, installed once per artifact as install_layout.cmake lays it out, packed by the
# script of its format in packaging/, gathered with SHA256SUMS in dist/ and tested there as users
# receive them (tests/release.cmake).
#   p8-<version>-<platform>.tar.gz   the static p8 (musl), p8.1, README.md, LICENSE, THIRD-PARTY-NOTICES
#   p8-<version>-1.<rpm arch>.rpm    the same, for RPM distributions
#   p8-<version>-oci.tar             a container image of each static p8, under one multi-platform index
#   p8_<version>_<debian>.deb        the dynamic, hardened p8 for Debian and its derivatives
#   p8-<version>-x86_64-windows.zip  p8.exe, README.md, LICENSE, THIRD-PARTY-NOTICES
# Each name is made here once, by p8_artifact_name, and written with everything else the later steps
# need into the manifest, build/package/manifest.json, which the packing scripts, the gathering and
# every check read. The manifest stays in the build tree: it holds the build's own paths.
#
# One commit gives the same bytes wherever and whenever it is built: the one time recorded is the
# last commit's (or SOURCE_DATE_EPOCH), and nothing records the builder, the build directory, the
# umask, the file system, the time zone or the locale.
include(ExternalProject)
include(${CMAKE_CURRENT_LIST_DIR}/platforms.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/release_commit.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/install_layout.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/python.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/json.cmake)
include(${PROJECT_SOURCE_DIR}/packaging/common.cmake)

# A release is of a commit, as the version names it: refuse anything else before building.
option(P8_RELEASE_DIRTY "Allow a trial release from uncommitted changes, versioned <version>+dirty" OFF)
p8_check_release_commit(${PROJECT_VERSION} ${P8_RELEASE_DIRTY})
set(P8_VERSION_SUFFIX "")
if(P8_RELEASE_DIRTY)
    set(P8_VERSION_SUFFIX "+dirty")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/version.cmake)
p8_source_date_epoch(epoch)
p8_git(revision rev-parse HEAD)
set(dist_dir ${PROJECT_SOURCE_DIR}/dist)
set(manifest_file ${CMAKE_BINARY_DIR}/manifest.json)
set(checksums SHA256SUMS)
set(P8_SOURCE_URL "" CACHE STRING "Where the project's source is published, for the image's org.opencontainers.image.source")

# With a minisign secret key, SHA256SUMS is signed too, into SHA256SUMS.minisig; nothing else
# changes. The key is named, never copied: it stays where its keeper keeps it. The package preset
# empties it, so that a key given once signs that release only.
set(P8_SIGNING_KEY "" CACHE FILEPATH "minisign secret key that signs dist/SHA256SUMS (SHA256SUMS.minisig); empty: unsigned")

# The image is made by buildah, which a user other than root can run only in a user namespace of
# its own: stop now, rather than after every build, where it cannot make one.
execute_process(COMMAND id -u OUTPUT_VARIABLE user_id OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT user_id STREQUAL "0")
    find_program(buildah_program buildah REQUIRED)
    p8_buildah(${CMAKE_BINARY_DIR}/oci/probe buildah)
    execute_process(COMMAND ${buildah} unshare true RESULT_VARIABLE refused ERROR_VARIABLE why OUTPUT_QUIET)
    if(refused)
        # buildah's first error names the cause; its warnings (no subordinate ids) do not stop it.
        string(REGEX MATCH "(^|\n)Error[^\n]*" error "${why}")
        if(error)
            set(why "${error}")
        endif()
        string(STRIP "${why}" why)
        message(FATAL_ERROR "The release's container image is made by buildah, which a user other than root "
                            "runs in a user namespace of its own, and this user may not make one (${why}). Make "
                            "the release as root, or let this user make user namespaces: sysctl "
                            "user.max_user_namespaces above 0, and on Debian kernel.unprivileged_userns_clone=1, "
                            "on Ubuntu kernel.apparmor_restrict_unprivileged_userns=0.")
    endif()
endif()

# The file name of the artifact of FORMAT made from the build read into target_*.
function(p8_artifact_name format out)
    if(format STREQUAL "tarball")
        set(name p8-${P8_VERSION}-${target_NAME}.tar.gz)
    elseif(format STREQUAL "zip")
        set(name p8-${P8_VERSION}-${target_NAME}.zip)
    elseif(format STREQUAL "deb")
        set(name p8_${P8_VERSION}_${target_DEBIAN}.deb)
    elseif(format STREQUAL "rpm")
        set(name p8-${P8_VERSION}-1.${target_RPM}.rpm)
    elseif(format STREQUAL "oci")  # one image of every platform that has one
        set(name p8-${P8_VERSION}-oci.tar)
    else()  # bom: what every other artifact is made of
        set(name p8-${P8_VERSION}.cdx.json)
    endif()
    set(${out} ${name} PARENT_SCOPE)
endfunction()

# The install prefix of FORMAT: the archives' one folder, or /usr.
function(p8_install_root format out)
    if(format MATCHES "^(tarball|zip)$")
        set(${out} p8-${P8_VERSION}-${target_NAME} PARENT_SCOPE)
    else()
        set(${out} usr PARENT_SCOPE)
    endif()
endfunction()

# Sets OUT to the manifest's record of the artifact FILE of FORMAT, installed into TREE, made from
# the build read into target_*, and P8_ARTIFACT_PROGRAM_<FILE> to where its program lies in it.
function(p8_artifact_record file format tree out)
    p8_install_root(${format} root)
    p8_shipped_files(${format} ${target_PROGRAM} paths modes)
    list(TRANSFORM paths PREPEND ${root}/)
    set(record "{}")
    p8_json_add(record file ${file})
    p8_json_add(record format ${format})
    p8_json_add(record root ${root})
    set(program ${root}/${P8_SHIP_p8_${format}}/${target_PROGRAM})
    cmake_path(NORMAL_PATH program)
    p8_json_add(record program ${program})
    set(P8_ARTIFACT_PROGRAM_${file} ${program} PARENT_SCOPE)
    p8_platform_record(${target_NAME} platform)
    string(JSON record SET "${record}" platform "${platform}")
    p8_json_add(record link ${target_LINK})
    p8_json_add(record build ${target_NAME}-${target_LINK})
    p8_json_add(record files LIST ${paths})
    p8_json_add(record modes LIST ${modes})
    p8_json_add(record tree ${tree})
    p8_json_add(record linked ${CMAKE_BINARY_DIR}/${target_NAME}-${target_LINK}/linked.json)
    p8_json_add(record output ${CMAKE_BINARY_DIR}/packed/${file})
    set(${out} "${record}" PARENT_SCOPE)
endfunction()

set(records "")
set(built "")
set(images "")  # the image's records of the platforms in it
set(image_builds "")
# The artifacts' file names, in the order made, each with its build, format and program in
# P8_ARTIFACT_BUILD_<file>, P8_ARTIFACT_FORMAT_<file> and P8_ARTIFACT_PROGRAM_<file>, for the tests.
set(P8_RELEASE_ARTIFACTS "")
set(packaging ${PROJECT_SOURCE_DIR}/packaging)
foreach(build IN LISTS P8_BUILDS)
    p8_read_build(${build} target)
    set(binary_dir ${CMAKE_BINARY_DIR}/${build})
    # A foreign architecture's libc6, unpacked, tells dpkg-shlibdeps what a dynamic p8 needs of it; the
    # build machine's own is installed.
    set(libc6 "")
    if(target_LINK STREQUAL "glibc" AND target_EMULATOR)
        p8_unpack_libc6(${target_DEBIAN} libc6)
    endif()
    # Each artifact's tree installed and packed; the image's trees are packed together, below.
    set(install_and_pack "")
    foreach(format IN LISTS target_ARTIFACTS)
        p8_artifact_name(${format} file)
        p8_install_root(${format} root)
        set(tree ${binary_dir}/installed/${format})
        list(APPEND install_and_pack
            COMMAND ${CMAKE_COMMAND} -DBUILD=${binary_dir} -DCOMPONENT=${format} -DTREE=${tree} -DPREFIX=/${root}
                    -DEPOCH=${epoch} -P ${packaging}/install.cmake)
        if(format STREQUAL "oci")
            p8_artifact_record(${file} oci ${tree} image)
            list(APPEND images "${image}")
            list(APPEND image_builds ${build})
            continue()
        endif()
        list(APPEND install_and_pack
            COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest_file} -DARTIFACT=${file} -P ${packaging}/${format}.cmake)
        p8_artifact_record(${file} ${format} ${tree} record)
        p8_json_add(record build_dir ${binary_dir})
        p8_json_add(record libc6 "${libc6}")
        list(APPEND records "${record}")
        list(APPEND P8_RELEASE_ARTIFACTS ${file})
        set(P8_ARTIFACT_BUILD_${file} ${build})
        set(P8_ARTIFACT_FORMAT_${file} ${format})
    endforeach()
    ExternalProject_Add(${build}
        SOURCE_DIR ${PROJECT_SOURCE_DIR}
        BINARY_DIR ${binary_dir}
        CMAKE_ARGS --toolchain ${CMAKE_CURRENT_LIST_DIR}/toolchain.cmake -DP8_BUILD=${build}
                   -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
                   -DP8_VERSION_SUFFIX=${P8_VERSION_SUFFIX} -DP8_SOURCE_DATE_EPOCH=${epoch}
        CMAKE_CACHE_ARGS "-DP8_ARTIFACTS:STRING=${target_ARTIFACTS}"
        INSTALL_COMMAND ${install_and_pack}
        BUILD_ALWAYS TRUE)
    list(APPEND built ${build})
endforeach()

# The container image: the static p8 of every platform with an image, from their trees.
p8_artifact_name(oci image_file)
set(record "{}")
p8_json_add(record file ${image_file})
p8_json_add(record format oci)
string(REPLACE "+" "-" tag "${P8_VERSION}")  # an image tag cannot hold semantic versioning's "+"
p8_json_add(record tag ${tag})
list(JOIN images ", " images)
string(JSON record SET "${record}" images "[${images}]")
p8_json_add(record output ${CMAKE_BINARY_DIR}/packed/${image_file})
list(APPEND records "${record}")
list(APPEND P8_RELEASE_ARTIFACTS ${image_file})
set(P8_ARTIFACT_FORMAT_${image_file} oci)
add_custom_target(oci
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest_file} -DARTIFACT=${image_file} -P ${packaging}/oci.cmake
    DEPENDS ${image_builds}
    COMMENT "Packing the container image ${image_file}"
    VERBATIM)
list(APPEND built oci)

# The bill of materials: every other artifact, what its program holds and what it depends on.
p8_artifact_name(bom bom_file)
set(record "{}")
p8_json_add(record file ${bom_file})
p8_json_add(record format bom)
p8_json_add(record output ${CMAKE_BINARY_DIR}/packed/${bom_file})
list(APPEND records "${record}")
list(APPEND P8_RELEASE_ARTIFACTS ${bom_file})
set(P8_ARTIFACT_FORMAT_${bom_file} bom)
add_custom_target(bom
    COMMAND ${P8_PYTHON} ${packaging}/bom.py ${manifest_file} ${CMAKE_BINARY_DIR}/packed/${bom_file}
    DEPENDS ${built}
    COMMENT "Writing the bill of materials ${bom_file}"
    VERBATIM)
list(APPEND built bom)

# The manifest.
set(manifest "{}")
p8_json_add(manifest version ${P8_VERSION})
string(JSON manifest SET "${manifest}" epoch ${epoch})
p8_json_add(manifest revision ${revision})
p8_json_add(manifest source_url "${P8_SOURCE_URL}")
p8_json_add(manifest source_dir ${PROJECT_SOURCE_DIR})
p8_json_add(manifest dist ${dist_dir})
p8_json_add(manifest checksums ${checksums})
p8_json_add(manifest signature ${checksums}.minisig)  # minisign's name for it
p8_json_add(manifest buildinfo p8-${P8_VERSION}.buildinfo)
if(P8_SIGNING_KEY)
    string(JSON manifest SET "${manifest}" signed true)
else()
    string(JSON manifest SET "${manifest}" signed false)
endif()
list(JOIN records ", " records)
string(JSON manifest SET "${manifest}" artifacts "[${records}]")
file(CONFIGURE OUTPUT ${manifest_file} CONTENT "${manifest}\n")

# A key protected by a password needs the terminal, which the build step is given.
set(sign "")
if(P8_SIGNING_KEY)
    find_program(minisign_program minisign REQUIRED)
    set(sign COMMAND ${packaging}/sign.sh ${P8_SIGNING_KEY} ${dist_dir}/${checksums} ${P8_VERSION})
endif()
add_custom_target(dist ALL
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest_file} -P ${packaging}/gather.cmake
    COMMAND ${P8_PYTHON} ${packaging}/buildinfo.py ${manifest_file}
    ${sign}
    DEPENDS ${built}
    COMMENT "Gathering the release in ${dist_dir}"
    USES_TERMINAL
    VERBATIM)

if(BUILD_TESTING)
    include(${PROJECT_SOURCE_DIR}/tests/release.cmake)
endif()
