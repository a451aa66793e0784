# What `cmake --install` puts where, and the Debian package's CPack settings. P8_PACKAGE names the
# release artifact a build is for; the release makes each in a build of its own (release.cmake):
#   tarball  the static p8 (P8_STATIC_MUSL), p8.1, README.md and LICENSE side by side in one folder
#   deb      the dynamic, hardened p8, laid out as Debian policy asks, packed by CPack's DEB generator
#   zip      p8.exe (cross-built with MinGW-w64), README.md and LICENSE side by side in one folder
# Left empty, install lays p8 out under the usual Unix directories, its man page in share/man/man1.
set(P8_PACKAGE "" CACHE STRING "Release artifact this build is for: tarball, deb, zip, or empty for none")
set_property(CACHE P8_PACKAGE PROPERTY STRINGS "" tarball deb zip)
if(P8_PACKAGE STREQUAL "tarball" AND NOT P8_STATIC_MUSL)
    message(FATAL_ERROR "The tarball holds the static p8: configure with -DP8_STATIC_MUSL=ON")
elseif(P8_PACKAGE STREQUAL "zip" AND NOT WIN32)
    message(FATAL_ERROR "The zip holds p8.exe: configure for Windows (cmake/mingw-w64-x86_64.cmake)")
elseif(P8_PACKAGE STREQUAL "deb" AND (P8_STATIC_MUSL OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux"))
    message(FATAL_ERROR "The Debian package holds the dynamic Linux p8: configure without P8_STATIC_MUSL")
elseif(NOT P8_PACKAGE MATCHES "^(tarball|deb|zip|)$")
    message(FATAL_ERROR "P8_PACKAGE is tarball, deb, zip or empty, not '${P8_PACKAGE}'")
endif()

# Directories install makes are 755 whatever the umask, as files (644) and programs (755) are.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(P8_PACKAGE MATCHES "^(tarball|zip)$")
    install(TARGETS p8 RUNTIME DESTINATION .)
    install(FILES README.md LICENSE DESTINATION .)
    if(P8_PACKAGE STREQUAL "tarball")
        install(FILES man/p8.1 DESTINATION .)
    endif()
elseif(P8_PACKAGE STREQUAL "")
    install(TARGETS p8 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES man/p8.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()  # deb
    # The release passes its time down; a build of the package by hand works it out for itself.
    if(NOT DEFINED P8_SOURCE_DATE_EPOCH)
        include(${CMAKE_CURRENT_LIST_DIR}/source_date_epoch.cmake)
        p8_source_date_epoch(P8_SOURCE_DATE_EPOCH)
    endif()
    set(debian_dir ${CMAKE_BINARY_DIR}/debian)
    set(maintainer "the p8 authors <maintainers@users.noreply.c-seed-5c288d26.example>")

    # Debian policy: the licence as copyright, here in the machine-readable format (the permission
    # notice indented by a space, a blank line as " ."), ...
    file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
    string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" copyright_line "${licence}")
    set(copyright_holders "${CMAKE_MATCH_1}")
    string(REGEX REPLACE ".*\n\n(Permission is hereby granted)" "\\1" permission_notice "${licence}")
    string(REGEX REPLACE "\n+$" "" permission_notice "${permission_notice}")
    string(REPLACE "\n\n" "\n.\n" permission_notice "${permission_notice}")
    string(REPLACE "\n" "\n " permission_notice "${permission_notice}")
    file(CONFIGURE OUTPUT ${debian_dir}/copyright @ONLY CONTENT [[
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: p8

Files: *
Copyright: @copyright_holders@
License: Expat
 @permission_notice@
]])

    # ... this version's entry of CHANGELOG.md in Debian's changelog format, dated with the release ...
    file(READ ${PROJECT_SOURCE_DIR}/CHANGELOG.md changes)
    string(FIND "${changes}" "\n## ${PROJECT_VERSION} " entry_start)
    if(entry_start EQUAL -1)
        message(FATAL_ERROR "CHANGELOG.md has no entry for version ${PROJECT_VERSION}")
    endif()
    string(SUBSTRING "${changes}" ${entry_start} -1 entry)
    string(REGEX REPLACE "^\n## [^\n]*\n" "" entry "${entry}")
    string(FIND "${entry}" "\n## " entry_end)
    string(SUBSTRING "${entry}" 0 ${entry_end} entry)
    string(STRIP "${entry}" entry)
    string(REGEX REPLACE "(^|\n)- " "\\1  * " entry "${entry}")
    string(REGEX REPLACE "\n  ([^ *])" "\n    \\1" entry "${entry}")
    set(ENV{SOURCE_DATE_EPOCH} ${P8_SOURCE_DATE_EPOCH})  # which string(TIMESTAMP) reads
    string(TIMESTAMP release_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
    file(CONFIGURE OUTPUT ${debian_dir}/changelog @ONLY CONTENT [[
p8 (@PROJECT_VERSION@) unstable; urgency=medium

@entry@

 -- @maintainer@  @release_date@
]])

    # ... and manual pages and change logs compressed with gzip -9, here also -n, which keeps the
    # name and time of the uncompressed file out.
    find_program(gzip_program gzip REQUIRED)
    set(compressed_dir ${debian_dir}/compressed)
    file(MAKE_DIRECTORY ${compressed_dir})
    add_custom_command(OUTPUT ${compressed_dir}/p8.1.gz ${compressed_dir}/changelog.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/man/p8.1 ${debian_dir}/changelog ${compressed_dir}
        COMMAND ${gzip_program} -9 -n -f ${compressed_dir}/p8.1 ${compressed_dir}/changelog
        DEPENDS ${PROJECT_SOURCE_DIR}/man/p8.1 ${debian_dir}/changelog
        COMMENT "Compressing the man page and the change log for the Debian package"
        VERBATIM)
    add_custom_target(debian_documents ALL DEPENDS ${compressed_dir}/p8.1.gz ${compressed_dir}/changelog.gz)

    install(TARGETS p8 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${compressed_dir}/p8.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${debian_dir}/copyright ${compressed_dir}/changelog.gz README.md
            DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

if(NOT P8_PACKAGE STREQUAL "deb")
    return()
endif()

# CPack's DEB generator makes the Debian package: it sorts the entries, owns them by root, dates
# them SOURCE_DATE_EPOCH, strips p8 and asks dpkg-shlibdeps what it depends on. It cannot be told
# two things, which the release sees to: the modes of the package's own members follow the umask
# (the release runs cpack under umask 022), and Installed-Size counts each directory at the size
# its file system gives it (4096 bytes on ext4, less on tmpfs), so a rebuild on another kind of
# file system may differ in that field alone. CPack's TGZ and ZIP generators, in CMake 3.25, record
# the builder's user and list files in the order the file system does; the release packs those
# two archives with GNU tar and zip instead (pack_archive.cmake).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME p8)
set(CPACK_PACKAGE_VENDOR "the p8 authors")
set(CPACK_PACKAGE_CONTACT "${maintainer}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "print the two roots of t^2 - 1900t + 1 = 0 to 30 decimal places")
set(CPACK_PACKAGE_DESCRIPTION [[
p8 prints the two roots of the quadratic equation t^2 - 1900t + 1 = 0, each
the nearest IEEE 754 binary64 number, in fixed-point notation with 30 digits
after the decimal point. The smaller root is the reciprocal of the larger, one
correctly rounded division, because the textbook subtraction form cancels and
is wrong from the 10th significant digit on.]])
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION math)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# cpack reads SOURCE_DATE_EPOCH when it writes the package: set it there, so that a cpack run by
# hand records the same time as the release.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} @ONLY CONTENT [[
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ENV{SOURCE_DATE_EPOCH} @P8_SOURCE_DATE_EPOCH@)
endif()
]])

include(CPack)
