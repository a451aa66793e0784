# The release: every artifact of every platform in platforms.cmake, each made by a build of its own
# from this source, gathered with SHA256SUMS in dist/ and tested there as users receive them.
#   p8-<version>-<platform>.tar.gz   the static p8 (musl), p8.1, README.md, LICENSE, THIRD-PARTY-NOTICES
#   p8_<version>_<debian>.deb        the dynamic, hardened p8 for Debian and its derivatives
#   p8-<version>-x86_64-windows.zip  p8.exe, README.md, LICENSE, THIRD-PARTY-NOTICES
#   p8-<version>-1.<rpm arch>.rpm    the tarball's p8, man page and documents, for RPM distributions
#   p8-<version>-oci.tar             a container image of each static p8, under one multi-platform index
# One commit gives the same bytes wherever and whenever it is built: the one time recorded is the
# last commit's (or SOURCE_DATE_EPOCH), and nothing records the builder, the build directory, the
# umask, the file system, the time zone or the locale.
include(ExternalProject)
include(${CMAKE_CURRENT_LIST_DIR}/platforms.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/release_commit.cmake)

# A release is of a commit, as the version names it: refuse anything else before building.
option(P8_RELEASE_DIRTY "Allow a trial release from uncommitted changes, versioned <version>+dirty" OFF)
p8_check_release_commit(${PROJECT_VERSION} ${P8_RELEASE_DIRTY})
set(P8_VERSION_SUFFIX "")
if(P8_RELEASE_DIRTY)
    set(P8_VERSION_SUFFIX "+dirty")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/version.cmake)
p8_source_date_epoch(epoch)
set(dist_dir ${PROJECT_SOURCE_DIR}/dist)

set(artifacts "")
set(artifact_names "")
set(built "")
set(rpm_platforms "")
set(oci_images "")  # <stage folder>=<os/arch[/variant]> of each static build with an image
set(oci_tarballs "")  # <os/arch[/variant]>=<its tarball in dist/>, which the image must match
set(oci_builds "")
foreach(build IN LISTS P8_BUILDS)
    p8_read_build(${build} target)
    set(rpm_name "")
    set(binary_dir ${CMAKE_BINARY_DIR}/${build})
    set(configure_arguments --toolchain ${CMAKE_CURRENT_LIST_DIR}/toolchain.cmake -DP8_BUILD=${build}
                            -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DP8_PACKAGE=${target_ARTIFACT}
                            -DP8_VERSION_SUFFIX=${P8_VERSION_SUFFIX} -DP8_SOURCE_DATE_EPOCH=${epoch})
    # Install into a folder named as the archive, or the package's root, then pack it. Stripping
    # rewrites p8.exe's header, dated SOURCE_DATE_EPOCH where it is set, else now.
    if(target_ARTIFACT STREQUAL "deb")
        set(name p8_${P8_VERSION}_${target_DEBIAN}.deb)
        # A foreign architecture's libc6, unpacked, tells dpkg-shlibdeps what p8 needs of it, and is
        # what the emulator runs p8 with; the build machine's own is installed.
        set(libc6 "")
        if(target_EMULATOR)
            p8_unpack_libc6(${target_DEBIAN} libc6)
        endif()
        set(install_and_pack
            ${CMAKE_COMMAND} -E rm -rf <BINARY_DIR>/debian/p8
            COMMAND ${CMAKE_COMMAND} -E env DESTDIR=<BINARY_DIR>/debian/p8 SOURCE_DATE_EPOCH=${epoch}
                    ${CMAKE_COMMAND} --install <BINARY_DIR> --prefix /usr --strip
            COMMAND ${CMAKE_COMMAND} -DROOT=<BINARY_DIR>/debian/p8 -DDEBIAN_DIR=<BINARY_DIR>
                    -DARCHITECTURE=${target_DEBIAN} -DVERSION=${P8_VERSION} -DLIBC6=${libc6}
                    -DOUTPUT=<BINARY_DIR>/packages/${name} -DEPOCH=${epoch}
                    -P ${PROJECT_SOURCE_DIR}/packaging/deb.cmake)
    else()
        set(folder p8-${P8_VERSION}-${target_NAME})
        set(format tar.gz)
        if(target_ARTIFACT STREQUAL "zip")
            set(format zip)
        endif()
        set(name ${folder}.${format})
        set(install_and_pack
            ${CMAKE_COMMAND} -E rm -rf <BINARY_DIR>/stage
            COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
                    ${CMAKE_COMMAND} --install <BINARY_DIR> --prefix <BINARY_DIR>/stage/${folder} --strip
            COMMAND ${CMAKE_COMMAND} -DSTAGE=<BINARY_DIR>/stage -DFOLDER=${folder} -DFORMAT=${format}
                    -DOUTPUT=<BINARY_DIR>/packages/${name} -DEPOCH=${epoch}
                    -P ${PROJECT_SOURCE_DIR}/packaging/archive.cmake)
        # The RPM, from the same stage as the tarball.
        if(target_ARTIFACT STREQUAL "tarball" AND target_RPM)
            set(rpm_name p8-${P8_VERSION}-1.${target_RPM}.rpm)
            list(APPEND install_and_pack
                COMMAND ${CMAKE_COMMAND} -DSTAGE=<BINARY_DIR>/stage/${folder} -DARCHITECTURE=${target_RPM}
                        -DVERSION=${P8_VERSION} -DCHANGELOG=${PROJECT_SOURCE_DIR}/CHANGELOG.md
                        -DOUTPUT=<BINARY_DIR>/packages/${rpm_name} -DEPOCH=${epoch} -DWORK=<BINARY_DIR>/rpm
                        -P ${PROJECT_SOURCE_DIR}/packaging/rpm.cmake)
            list(APPEND rpm_platforms --rpm-platform=${target_RPM}=${target_NAME})
        endif()
    endif()
    ExternalProject_Add(${build}
        SOURCE_DIR ${PROJECT_SOURCE_DIR}
        BINARY_DIR ${binary_dir}
        CMAKE_ARGS ${configure_arguments}
        INSTALL_COMMAND ${install_and_pack}
        BUILD_ALWAYS TRUE)
    list(APPEND artifacts ${binary_dir}/packages/${name})
    list(APPEND artifact_names ${name})
    list(APPEND built ${build})
    set(artifact_of_${build} ${name})
    if(target_ARTIFACT STREQUAL "tarball" AND target_OCI)
        list(APPEND oci_images ${binary_dir}/stage/${folder}=${target_OCI})
        list(APPEND oci_tarballs ${target_OCI}=${dist_dir}/${name})
        list(APPEND oci_builds ${build})
    endif()
    if(rpm_name)
        list(APPEND artifacts ${binary_dir}/packages/${rpm_name})
        list(APPEND artifact_names ${rpm_name})
        set(rpm_of_${build} ${rpm_name})
    endif()
endforeach()

# The container image: the static p8 of every platform with an image, packed from the stages its
# tarballs were packed from.
p8_git(revision rev-parse HEAD)
set(P8_SOURCE_URL "" CACHE STRING "Where the project's source is published, for the image's org.opencontainers.image.source")
set(source_options "")
if(P8_SOURCE_URL)
    set(source_options --source ${P8_SOURCE_URL})
endif()
set(oci_name p8-${P8_VERSION}-oci.tar)
set(oci_image ${CMAKE_BINARY_DIR}/oci/${oci_name})
add_custom_target(oci
    COMMAND ${CMAKE_COMMAND} "-DIMAGES=${oci_images}" -DVERSION=${P8_VERSION} -DREVISION=${revision}
            -DEPOCH=${epoch} -DOUTPUT=${oci_image} -DWORK=${CMAKE_BINARY_DIR}/oci/work
            -DSOURCE_URL=${P8_SOURCE_URL}
            -P ${PROJECT_SOURCE_DIR}/packaging/oci.cmake
    DEPENDS ${oci_builds}
    COMMENT "Packing the container image ${oci_name}"
    VERBATIM)
list(APPEND artifacts ${oci_image})
list(APPEND artifact_names ${oci_name})
list(APPEND built oci)

# With a minisign secret key, SHA256SUMS is signed too, into SHA256SUMS.minisig; nothing else
# changes. The key is named, never copied: it stays where its keeper keeps it. A key protected by a
# password needs the terminal, which the build step is given.
set(P8_SIGNING_KEY "" CACHE FILEPATH "minisign secret key that signs dist/SHA256SUMS (SHA256SUMS.minisig); empty: unsigned")
set(sign "")
if(P8_SIGNING_KEY)
    find_program(minisign_program minisign REQUIRED)
    set(sign COMMAND ${PROJECT_SOURCE_DIR}/packaging/sign.sh ${P8_SIGNING_KEY} ${dist_dir}/SHA256SUMS ${P8_VERSION})
endif()
add_custom_target(dist ALL
    COMMAND ${CMAKE_COMMAND} -DDIST=${dist_dir} "-DARTIFACTS=${artifacts}"
            -P ${PROJECT_SOURCE_DIR}/packaging/gather.cmake
    ${sign}
    DEPENDS ${built}
    COMMENT "Gathering the release in ${dist_dir}"
    USES_TERMINAL
    VERBATIM)

if(NOT BUILD_TESTING)
    return()
endif()

# Each artifact as a user receives it: unpacked with the usual tools, its program run through the
# launch table under its platform's emulator and its headers read for its machine, what it loads
# and how it is hardened, and its entries, their owners, permissions and times checked against
# the source.
find_program(lintian_program lintian REQUIRED)
find_program(rpmlint_program rpmlint REQUIRED)
find_program(sha256sum_program sha256sum REQUIRED)
include(${PROJECT_SOURCE_DIR}/tests/launch_table.cmake)

set(unpacked ${CMAKE_BINARY_DIR}/unpacked)
add_test(NAME release/unpack
    COMMAND ${CMAKE_COMMAND} -DDIST=${dist_dir} -DINTO=${unpacked} "-DARTIFACTS=${artifacts}"
            -P ${PROJECT_SOURCE_DIR}/tests/unpack_release.cmake)
set_tests_properties(release/unpack PROPERTIES FIXTURES_SETUP unpacked_release)

add_test(NAME release/checksums COMMAND ${sha256sum_program} --check --strict SHA256SUMS WORKING_DIRECTORY ${dist_dir})
set(signed "")
if(P8_SIGNING_KEY)
    set(signed --signed)
endif()
add_test(NAME release/contents
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/check_release.py ${signed} ${rpm_platforms}
            ${dist_dir} ${PROJECT_SOURCE_DIR} ${P8_VERSION} ${epoch} ${artifact_names})

# The container image: its layout, platforms, configurations and files against the tarballs; then
# the image of this machine's platform run by podman, skipped where podman cannot run containers.
add_test(NAME release/${oci_name}/contents
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/check_image.py ${source_options}
            ${dist_dir}/${oci_name} ${P8_VERSION} ${epoch} ${revision} ${oci_tarballs})
add_test(NAME release/${oci_name}/run
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/run_image.py ${dist_dir}/${oci_name})
set_tests_properties(release/${oci_name}/run PROPERTIES SKIP_RETURN_CODE 77)

# Signing, with throwaway keys made for the test; and the release's own signature, where it has one.
find_program(minisign_program minisign REQUIRED)
add_test(NAME release/signing
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/check_signing.py ${dist_dir} ${P8_VERSION}
            ${PROJECT_SOURCE_DIR}/packaging/sign.sh ${P8_SIGNING_KEY})
set_tests_properties(release/signing PROPERTIES SKIP_RETURN_CODE 77)

foreach(build IN LISTS P8_BUILDS)
    p8_read_build(${build} target)
    set(name ${artifact_of_${build}})
    # An RPM: rpmlint, then installed by rpm into an empty root of its own, verified, its program run
    # through the launch table, and removed.
    if(rpm_of_${build})
        set(rpm_name ${rpm_of_${build}})
        set(rpm_prefix release/${rpm_name})
        set(rpm_root -DROOT=${unpacked}/${rpm_name} -DPACKAGE=${dist_dir}/${rpm_name})
        add_test(NAME ${rpm_prefix}/rpmlint
            COMMAND ${rpmlint_program} --strict -c ${PROJECT_SOURCE_DIR}/packaging/rpmlint.toml ${dist_dir}/${rpm_name})
        foreach(mode IN ITEMS install verify remove)
            add_test(NAME ${rpm_prefix}/${mode}
                COMMAND ${CMAKE_COMMAND} -DMODE=${mode} ${rpm_root} -P ${PROJECT_SOURCE_DIR}/tests/rpm_root.cmake)
        endforeach()
        set_tests_properties(${rpm_prefix}/install PROPERTIES
            FIXTURES_REQUIRED unpacked_release FIXTURES_SETUP ${rpm_name})
        set_tests_properties(${rpm_prefix}/verify PROPERTIES FIXTURES_REQUIRED ${rpm_name})
        set_tests_properties(${rpm_prefix}/remove PROPERTIES FIXTURES_CLEANUP ${rpm_name})
        p8_add_launch_table(PREFIX ${rpm_prefix}/end_to_end FIXTURES ${rpm_name}
                            COMMAND ${target_EMULATOR} ${unpacked}/${rpm_name}/usr/bin/p8)
    endif()
    set(test_prefix release/${name})
    if(target_ARTIFACT STREQUAL "deb")
        set(program ${unpacked}/${name}/usr/bin/p8)
        set(linkage dynamic)
        add_test(NAME ${test_prefix}/lintian COMMAND ${lintian_program} --fail-on error,warning ${dist_dir}/${name})
    elseif(target_ARTIFACT STREQUAL "tarball")
        string(REGEX REPLACE "\\.tar\\.gz$" "" folder ${name})
        set(program ${unpacked}/${name}/${folder}/p8)
        set(linkage static)
    else()
        string(REGEX REPLACE "\\.zip$" "" folder ${name})
        set(program ${unpacked}/${name}/${folder}/p8.exe)
        set(linkage dynamic)
    endif()

    # Each platform's own binutils read its programs' headers.
    find_program(objdump_${build} ${target_TRIPLET}-objdump REQUIRED)
    find_program(readelf_${build} ${target_TRIPLET}-readelf REQUIRED)
    set(tools -DOBJDUMP=${objdump_${build}} -DREADELF=${readelf_${build}})
    set(platform Linux)
    set(table_options FIXTURES unpacked_release)
    if(target_SYSTEM STREQUAL "windows")
        set(platform Windows)
        list(GET target_EMULATOR 0 wine)
        find_program(wine_program ${wine} REQUIRED)
        p8_add_wine_prefix("${test_prefix}/" ${wine_program} wine_environment)
        set(table_options RUNTIME windows KEEP_ENV WINEPREFIX WINEDEBUG FIXTURES "unpacked_release;wine_prefix"
                          ENVIRONMENT ${wine_environment})
    endif()
    p8_add_launch_table(PREFIX ${test_prefix}/end_to_end ${table_options} COMMAND ${target_EMULATOR} ${program})
    foreach(processor IN LISTS target_MORE_EMULATORS)
        p8_add_launch_table(PREFIX ${test_prefix}/end_to_end_on_${processor} ${table_options}
                            COMMAND ${target_EMULATOR_${processor}} ${program})
    endforeach()
    add_test(NAME ${test_prefix}/linked_libraries
        COMMAND ${CMAKE_COMMAND} ${tools} -DPROGRAM=${program} -DPLATFORM=${platform} -DLINKAGE=${linkage}
                "-DELF=${target_ELF}" "-DATTRIBUTES=${target_ATTRIBUTES}" -P ${PROJECT_SOURCE_DIR}/tests/check_linked_libraries.cmake)
    add_test(NAME ${test_prefix}/hardening
        COMMAND ${CMAKE_COMMAND} ${tools} -DPROGRAM=${program} -DPLATFORM=${platform} -DLINKAGE=${linkage}
                -P ${PROJECT_SOURCE_DIR}/tests/check_hardening.cmake)
    set_tests_properties(${test_prefix}/linked_libraries ${test_prefix}/hardening
        PROPERTIES FIXTURES_REQUIRED unpacked_release)
endforeach()
