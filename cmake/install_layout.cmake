# What `cmake --install` puts where. P8_PACKAGE names the release artifact a build is for; the
# release makes each in a build of its own (release.cmake), for each platform in platforms.cmake:
#   tarball  the static p8 (P8_STATIC_MUSL), p8.1, README.md, LICENSE and THIRD-PARTY-NOTICES
#   deb      the dynamic, hardened p8, laid out as Debian policy asks, with its control files in
#            debian/ of the build tree for pack_deb.cmake
#   zip      p8.exe (MinGW-w64), README.md, LICENSE and THIRD-PARTY-NOTICES
# Left empty, install lays p8 out under the usual Unix directories, its man page in share/man/man1.
set(P8_PACKAGE "" CACHE STRING "Release artifact this build is for: tarball, deb, zip, or empty for none")
set_property(CACHE P8_PACKAGE PROPERTY STRINGS "" tarball deb zip)
if(P8_PACKAGE STREQUAL "tarball" AND NOT P8_STATIC_MUSL)
    message(FATAL_ERROR "The tarball holds the static p8: configure with -DP8_STATIC_MUSL=ON")
elseif(P8_PACKAGE STREQUAL "zip" AND NOT MINGW)
    message(FATAL_ERROR "The zip holds p8.exe: configure for Windows with MinGW-w64 (cmake/toolchain.cmake)")
elseif(P8_PACKAGE STREQUAL "deb" AND (P8_STATIC_MUSL OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux"))
    message(FATAL_ERROR "The Debian package holds the dynamic Linux p8: configure without P8_STATIC_MUSL")
elseif(NOT P8_PACKAGE MATCHES "^(tarball|deb|zip|)$")
    message(FATAL_ERROR "P8_PACKAGE is tarball, deb, zip or empty, not '${P8_PACKAGE}'")
endif()

# Directories install makes are 755 whatever the umask, as files (644) and programs (755) are.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The licence notices of the third-party code linked into the program, for the archives: the
# copyright file of the Debian package that installed FILE, a file of that code (musl's specs file,
# MinGW-w64's start file), read when the build is configured.
function(p8_third_party_notices file out)
    execute_process(COMMAND dpkg-query --search ${file} OUTPUT_VARIABLE owner RESULT_VARIABLE result
                    ERROR_VARIABLE error)
    if(NOT result EQUAL 0 OR NOT owner MATCHES "^([^:,]+)[^\n]*: ")
        message(FATAL_ERROR "Cannot tell which Debian package installed ${file}, whose notices the "
                            "release must carry: ${error}")
    endif()
    set(package ${CMAKE_MATCH_1})
    set(copyright /usr/share/doc/${package}/copyright)
    if(NOT EXISTS ${copyright})
        message(FATAL_ERROR "${package} installed ${file} but no ${copyright}")
    endif()
    file(READ ${copyright} notices)
    file(WRITE ${out} "p8's program holds code of ${package}, whose licence asks that its notices go\n"
                      "with every copy. They follow as the Debian package ${package} gives them.\n\n${notices}")
endfunction()

if(P8_PACKAGE MATCHES "^(tarball|zip)$")
    if(P8_PACKAGE STREQUAL "tarball")
        set(runtime_file ${P8_MUSL_SPECS})
    else()
        find_file(P8_MINGW_START_FILE crt2.o PATHS /lib NO_DEFAULT_PATH REQUIRED
                  DOC "MinGW-w64's start file, by which its runtime's notices are found")
        set(runtime_file ${P8_MINGW_START_FILE})
    endif()
    p8_third_party_notices(${runtime_file} ${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES)
    install(TARGETS p8 RUNTIME DESTINATION .)
    install(FILES README.md LICENSE ${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES DESTINATION .)
    if(P8_PACKAGE STREQUAL "tarball")
        install(FILES ${PROJECT_BINARY_DIR}/p8.1 DESTINATION .)
    endif()
elseif(P8_PACKAGE STREQUAL "")
    install(TARGETS p8 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${PROJECT_BINARY_DIR}/p8.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()  # deb
    set(debian_dir ${CMAKE_BINARY_DIR}/debian)
    include(${PROJECT_SOURCE_DIR}/cmake/package_metadata.cmake)
    set(maintainer "${P8_MAINTAINER}")
    # Debian's description: each line after the summary indented by a space.
    string(REPLACE "\n" "\n " description "${P8_DESCRIPTION}")

    # The source and binary package's fields, from which dpkg-gencontrol writes the package's
    # control file: the architecture, the version, Depends (from dpkg-shlibdeps) and Installed-Size
    # (by Debian's rule) are filled in when it is packed.
    file(CONFIGURE OUTPUT ${debian_dir}/control @ONLY CONTENT [[
Source: p8
Section: math
Priority: optional
Maintainer: @maintainer@
Standards-Version: 4.6.2
Rules-Requires-Root: no

Package: p8
Architecture: any
Depends: ${shlibs:Depends}
Description: @P8_SUMMARY@
 @description@
]])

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
    string(FIND "${p8_changes}" "\n## ${PROJECT_VERSION} " entry_start)
    string(SUBSTRING "${p8_changes}" ${entry_start} -1 entry)
    string(REGEX REPLACE "^\n## [^\n]*\n" "" entry "${entry}")
    string(FIND "${entry}" "\n## " entry_end)
    string(SUBSTRING "${entry}" 0 ${entry_end} entry)
    string(STRIP "${entry}" entry)
    string(REGEX REPLACE "(^|\n)- " "\\1  * " entry "${entry}")
    string(REGEX REPLACE "\n  ([^ *])" "\n    \\1" entry "${entry}")
    if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
        message(FATAL_ERROR "The Debian package is made by the release (the package preset), which gives it its date")
    endif()
    string(TIMESTAMP release_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
    file(CONFIGURE OUTPUT ${debian_dir}/changelog @ONLY CONTENT [[
p8 (@P8_VERSION@) unstable; urgency=medium

@entry@

 -- @maintainer@  @release_date@
]])

    # ... and manual pages and change logs compressed with gzip -9, here also -n, which keeps the
    # name and time of the uncompressed file out.
    find_program(gzip_program gzip REQUIRED)
    set(compressed_dir ${debian_dir}/compressed)
    file(MAKE_DIRECTORY ${compressed_dir})
    add_custom_command(OUTPUT ${compressed_dir}/p8.1.gz ${compressed_dir}/changelog.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_BINARY_DIR}/p8.1 ${debian_dir}/changelog ${compressed_dir}
        COMMAND ${gzip_program} -9 -n -f ${compressed_dir}/p8.1 ${compressed_dir}/changelog
        DEPENDS ${PROJECT_BINARY_DIR}/p8.1 ${debian_dir}/changelog
        COMMENT "Compressing the man page and the change log for the Debian package"
        VERBATIM)
    add_custom_target(debian_documents ALL DEPENDS ${compressed_dir}/p8.1.gz ${compressed_dir}/changelog.gz)

    install(TARGETS p8 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${compressed_dir}/p8.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${debian_dir}/copyright ${compressed_dir}/changelog.gz README.md
            DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
