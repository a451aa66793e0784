# The release: the three artifacts users download, each made by a build of its own from this
# source, gathered with SHA256SUMS in dist/ and tested there as users receive them.
#   p8-<version>-x86_64-linux.tar.gz   the static p8 (musl), p8.1, README.md and LICENSE
#   p8_<version>_amd64.deb             the dynamic, hardened p8 for Debian and its derivatives
#   p8-<version>-x86_64-windows.zip    p8.exe, README.md and LICENSE
# One commit gives the same bytes wherever and whenever it is built: the one time recorded is the
# last commit's (or SOURCE_DATE_EPOCH), and nothing records the builder, the build directory, the
# umask, the time zone or the locale.
include(ExternalProject)
include(${CMAKE_CURRENT_LIST_DIR}/source_date_epoch.cmake)
p8_source_date_epoch(epoch)

set(tarball_folder p8-${PROJECT_VERSION}-x86_64-linux)
set(zip_folder p8-${PROJECT_VERSION}-x86_64-windows)
set(tarball ${tarball_folder}.tar.gz)
set(deb p8_${PROJECT_VERSION}_amd64.deb)
set(zip ${zip_folder}.zip)
set(dist_dir ${PROJECT_SOURCE_DIR}/dist)

# Each build installs what its artifact holds, laid out as packaging.cmake says, then packs it:
# cpack for the Debian package, GNU tar and zip for the two archives (pack_archive.cmake says why).
set(release_build_arguments -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF)

# The two archives: install into a folder named as the archive, then pack that folder. Stripping
# rewrites p8.exe's header, dated SOURCE_DATE_EPOCH where it is set, else now.
function(add_archive_build kind folder format)
    ExternalProject_Add(${kind}_build
        SOURCE_DIR ${PROJECT_SOURCE_DIR}
        BINARY_DIR ${CMAKE_BINARY_DIR}/${kind}
        CMAKE_ARGS ${release_build_arguments} -DP8_PACKAGE=${kind} ${ARGN}
        INSTALL_COMMAND ${CMAKE_COMMAND} -E rm -rf <BINARY_DIR>/stage
            COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
                    ${CMAKE_COMMAND} --install <BINARY_DIR> --prefix <BINARY_DIR>/stage/${folder} --strip
            COMMAND ${CMAKE_COMMAND} -DSTAGE=<BINARY_DIR>/stage -DFOLDER=${folder} -DFORMAT=${format}
                    -DOUTPUT=<BINARY_DIR>/packages/${folder}.${format} -DEPOCH=${epoch}
                    -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/pack_archive.cmake
        BUILD_ALWAYS TRUE)
endfunction()

add_archive_build(tarball ${tarball_folder} tar.gz -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER} -DP8_STATIC_MUSL=ON)
add_archive_build(zip ${zip_folder} zip -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)

ExternalProject_Add(deb_build
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/deb
    # The release's time, for the package's changelog and for cpack: the build configures only
    # once, and would otherwise keep the time of the commit it was first configured at.
    CMAKE_ARGS ${release_build_arguments} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER} -DP8_PACKAGE=deb
               -DP8_SOURCE_DATE_EPOCH=${epoch}
    # cpack gives the package's members the modes the umask leaves: make that 022 for it.
    INSTALL_COMMAND sh -c "umask 022 && exec \"$0\" \"$@\"" ${CMAKE_CPACK_COMMAND}
                    --config <BINARY_DIR>/CPackConfig.cmake -B <BINARY_DIR>/packages
    BUILD_ALWAYS TRUE)

set(artifacts
    ${CMAKE_BINARY_DIR}/tarball/packages/${tarball}
    ${CMAKE_BINARY_DIR}/deb/packages/${deb}
    ${CMAKE_BINARY_DIR}/zip/packages/${zip})
add_custom_target(dist ALL
    COMMAND ${CMAKE_COMMAND} -DDIST=${dist_dir} "-DARTIFACTS=${artifacts}"
            -P ${CMAKE_CURRENT_LIST_DIR}/gather_dist.cmake
    DEPENDS tarball_build deb_build zip_build
    COMMENT "Gathering the release in ${dist_dir}"
    VERBATIM)

if(NOT BUILD_TESTING)
    return()
endif()

# Each artifact as a user receives it: unpacked with the usual tools, its program run through the
# end-to-end table (p8.exe under Wine) and its headers read for what it loads and how it is
# hardened, and its entries, their owners, permissions and times checked against the source.
find_program(wine_program wine REQUIRED)
find_program(lintian_program lintian REQUIRED)
find_program(sha256sum_program sha256sum REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
include(${CMAKE_CURRENT_LIST_DIR}/host_test_driver.cmake)
p8_add_host_test_driver(driver)
p8_add_wine_prefix(${wine_program} wine_environment)

set(unpacked ${CMAKE_BINARY_DIR}/unpacked)
add_test(NAME release/unpack
    COMMAND ${CMAKE_COMMAND} -DDIST=${dist_dir} -DINTO=${unpacked} "-DARTIFACTS=${tarball};${deb};${zip}"
            -P ${CMAKE_CURRENT_LIST_DIR}/unpack_release.cmake)
set_tests_properties(release/unpack PROPERTIES FIXTURES_SETUP unpacked_release)

add_test(NAME release/checksums COMMAND ${sha256sum_program} --check --strict SHA256SUMS WORKING_DIRECTORY ${dist_dir})
add_test(NAME release/contents
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/check_release.py
            ${dist_dir} ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION} ${epoch})
add_test(NAME release/deb/lintian COMMAND ${lintian_program} --fail-on error,warning ${dist_dir}/${deb})

foreach(kind IN ITEMS tarball deb zip)
    if(kind STREQUAL "tarball")
        set(program ${unpacked}/tarball/${tarball_folder}/p8)
        set(platform Linux)
        set(linkage static)
        set(start_program --runtime=posix -- ${program})
    elseif(kind STREQUAL "deb")
        set(program ${unpacked}/deb/usr/bin/p8)
        set(platform Linux)
        set(linkage dynamic)
        set(start_program --runtime=posix -- ${program})
    else()
        set(program ${unpacked}/zip/${zip_folder}/p8.exe)
        set(platform Windows)
        set(linkage dynamic)
        set(start_program --runtime=windows --keep-env=WINEPREFIX --keep-env=WINEDEBUG -- ${wine_program} ${program})
    endif()
    add_test(NAME release/${kind}/end_to_end COMMAND ${driver} ${start_program})
    add_test(NAME release/${kind}/linked_libraries
        COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DPROGRAM=${program} -DPLATFORM=${platform}
                -DLINKAGE=${linkage} -P ${CMAKE_CURRENT_LIST_DIR}/check_linked_libraries.cmake)
    add_test(NAME release/${kind}/hardening
        COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DREADELF=${CMAKE_READELF} -DPROGRAM=${program}
                -DPLATFORM=${platform} -DLINKAGE=${linkage} -P ${CMAKE_CURRENT_LIST_DIR}/check_hardening.cmake)
    set_tests_properties(release/${kind}/end_to_end release/${kind}/linked_libraries release/${kind}/hardening
        PROPERTIES FIXTURES_REQUIRED unpacked_release)
endforeach()
set_tests_properties(release/zip/end_to_end PROPERTIES
    FIXTURES_REQUIRED "unpacked_release;wine_prefix" ENVIRONMENT "${wine_environment}")
