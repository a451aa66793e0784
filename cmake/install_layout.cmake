# What `cmake --install` puts where: for a plain install, and for each format of the release's
# artifacts, an install component of its own. The table below says it once; the install rules are
# made from it, and so is the release's manifest (cmake/release.cmake), against which every check
# of the release compares what each artifact holds.
#
# Each row is a file as the artifacts ship it, each column a format, each cell the folder it goes
# in, below the install prefix; "-": not shipped. The release installs each component with the
# prefix /<the archive's folder> (tarball, zip) or /usr (deb, rpm, oci) into a tree of its own, and
# packs that tree as it lies.
#   plain    a user's cmake --install: the program and its man page
#   tarball  the static p8 and its documents, in the archive's one folder
#   rpm      the same static p8, laid out as RPM distributions lay out a package
#   oci      the same static p8 and the notices its licence asks for, for the container image
#   deb      the dynamic, hardened p8, laid out as Debian policy asks
#   zip      p8.exe and its documents, in the archive's one folder
# The program is p8, or p8.exe on Windows: its row is named p8 for both. Files are installed with
# mode 644 and the program 755, in folders of mode 755, whatever the umask.
include(${CMAKE_CURRENT_LIST_DIR}/table.cmake)
set(P8_ARTIFACT_FORMATS plain tarball zip deb rpm oci)
set(P8_SHIP_COLUMNS ${P8_ARTIFACT_FORMATS})
set(P8_SHIP_ROWS "")

#                    file                plain                          tarball zip deb               rpm                oci
p8_table_row(P8_SHIP p8                  ${CMAKE_INSTALL_BINDIR}         .       .   bin               bin                bin)
p8_table_row(P8_SHIP p8.1                ${CMAKE_INSTALL_MANDIR}/man1    .       -   -                 -                  -)
p8_table_row(P8_SHIP p8.1.gz             -                              -       -   share/man/man1    share/man/man1     -)
p8_table_row(P8_SHIP README.md           -                              .       .   share/doc/p8      share/doc/p8       -)
p8_table_row(P8_SHIP LICENSE             -                              .       .   -                 share/licenses/p8  share/doc/p8)
p8_table_row(P8_SHIP THIRD-PARTY-NOTICES -                              .       .   -                 share/licenses/p8  share/doc/p8)
p8_table_row(P8_SHIP copyright           -                              -       -   share/doc/p8      -                  -)
p8_table_row(P8_SHIP changelog.gz        -                              -       -   share/doc/p8      -                  -)

# Sets PATHS_OUT to the files the artifact of FORMAT holds, below its install prefix, and MODES_OUT
# to their modes; the program's row named PROGRAM.
function(p8_shipped_files format program paths_out modes_out)
    set(paths "")
    set(modes "")
    foreach(name IN LISTS P8_SHIP_ROWS)
        set(folder "${P8_SHIP_${name}_${format}}")
        if(folder STREQUAL "")
            continue()
        endif()
        set(mode 644)
        if(name STREQUAL "p8")
            set(name ${program})
            set(mode 755)
        endif()
        set(path "${folder}/${name}")
        cmake_path(NORMAL_PATH path)
        list(APPEND paths "${path}")
        list(APPEND modes ${mode})
    endforeach()
    set(${paths_out} "${paths}" PARENT_SCOPE)
    set(${modes_out} "${modes}" PARENT_SCOPE)
endfunction()

# The rest makes the install rules of a build: not for the release's own project, which only reads
# the table.
if(NOT TARGET p8)
    return()
endif()

# P8_ARTIFACTS names the artifacts a build is for; the release sets it for each of its builds.
set(P8_ARTIFACTS "" CACHE STRING "Release artifacts this build is installed for: tarball, rpm, oci, deb, zip; empty: a plain install")
if(P8_ARTIFACTS MATCHES "tarball|rpm|oci" AND NOT P8_STATIC_MUSL)
    message(FATAL_ERROR "The tarball, the RPM and the image hold the static p8: configure with -DP8_STATIC_MUSL=ON")
elseif(P8_ARTIFACTS MATCHES "zip" AND NOT MINGW)
    message(FATAL_ERROR "The zip holds p8.exe: configure for Windows with MinGW-w64 (cmake/toolchain.cmake)")
elseif(P8_ARTIFACTS MATCHES "deb" AND (P8_STATIC_MUSL OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux"))
    message(FATAL_ERROR "The Debian package holds the dynamic Linux p8: configure without P8_STATIC_MUSL")
endif()
foreach(format IN LISTS P8_ARTIFACTS)
    if(NOT format IN_LIST P8_ARTIFACT_FORMATS OR format STREQUAL "plain")
        message(FATAL_ERROR "P8_ARTIFACTS holds tarball, rpm, oci, deb or zip, not '${format}'")
    endif()
endforeach()
set(formats ${P8_ARTIFACTS})
if(NOT formats)
    set(formats plain)
endif()

# Folders that install makes are 755 whatever the umask, as files (644) and programs (755) are.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Where each file of the table comes from, made here for the formats that ship it.
set(p8_file_README.md ${PROJECT_SOURCE_DIR}/README.md)
set(p8_file_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(p8_file_p8.1 ${PROJECT_BINARY_DIR}/p8.1)
function(p8_shipped_by name out)
    set(shipped FALSE)
    foreach(format IN LISTS formats)
        if(NOT P8_SHIP_${name}_${format} STREQUAL "")
            set(shipped TRUE)
        endif()
    endforeach()
    set(${out} ${shipped} PARENT_SCOPE)
endfunction()

# The third-party code linked into the program, as the linker's map shows it (linked.json, which
# the release's bill of materials reads), and the licence notices of that code, which the archives,
# the RPM and the image carry (packaging/linked_code.cmake).
if(P8_ARTIFACTS)
    set(p8_map ${PROJECT_BINARY_DIR}/p8.map)
    target_link_options(p8 PRIVATE "LINKER:-Map=${p8_map}")
    set(linked ${PROJECT_BINARY_DIR}/linked.json)
    set(notices_option "")
    p8_shipped_by(THIRD-PARTY-NOTICES notices_shipped)
    if(notices_shipped)
        set(p8_file_THIRD-PARTY-NOTICES ${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES)
        set(notices_option -DNOTICES=${p8_file_THIRD-PARTY-NOTICES})
    endif()
    add_custom_command(OUTPUT ${linked} ${p8_file_THIRD-PARTY-NOTICES}
        COMMAND ${CMAKE_COMMAND} -DMAP=${p8_map} -DLINKED=${linked} ${notices_option}
                -P ${PROJECT_SOURCE_DIR}/packaging/linked_code.cmake
        DEPENDS p8 ${PROJECT_SOURCE_DIR}/packaging/linked_code.cmake
        COMMENT "Reading from the link what third-party code p8 holds"
        VERBATIM)
    add_custom_target(linked_code ALL DEPENDS ${linked})
endif()

# The Debian package's documents, as Debian policy asks: the licence as copyright, in the
# machine-readable format; this version's change log entry in Debian's format, dated with the
# release; and man pages and change logs compressed with gzip -9, here also -n, which keeps the
# name and time of the uncompressed file out. The control file's fields, from which
# dpkg-gencontrol writes the package's control file when it is packed (packaging/deb.cmake), go
# in debian/ beside them.
p8_shipped_by(copyright debian_documents)
if(debian_documents)
    set(debian_dir ${PROJECT_BINARY_DIR}/debian)
    include(${PROJECT_SOURCE_DIR}/cmake/package_metadata.cmake)
    set(maintainer "${P8_MAINTAINER}")
    # Debian's description: each line after the summary indented by a space.
    string(REPLACE "\n" "\n " description "${P8_DESCRIPTION}")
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

    # The permission notice indented by a space, a blank line as " .".
    file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
    string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" copyright_line "${licence}")
    set(copyright_holders "${CMAKE_MATCH_1}")
    string(REGEX REPLACE ".*\n\n(Permission is hereby granted)" "\\1" permission_notice "${licence}")
    string(REGEX REPLACE "\n+$" "" permission_notice "${permission_notice}")
    string(REPLACE "\n\n" "\n.\n" permission_notice "${permission_notice}")
    string(REPLACE "\n" "\n " permission_notice "${permission_notice}")
    set(p8_file_copyright ${debian_dir}/copyright)
    file(CONFIGURE OUTPUT ${p8_file_copyright} @ONLY CONTENT [[
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: p8

Files: *
Copyright: @copyright_holders@
License: Expat
 @permission_notice@
]])

    string(REGEX REPLACE "(^|\n)- " "\\1  * " entry "${P8_CHANGELOG_ITEMS}")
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
endif()

find_program(gzip_program gzip)
set(compressed_dir ${PROJECT_BINARY_DIR}/compressed)
foreach(name IN ITEMS p8.1.gz changelog.gz)
    p8_shipped_by(${name} shipped)
    if(NOT shipped)
        continue()
    endif()
    if(NOT gzip_program)
        message(FATAL_ERROR "Compressing ${name} needs gzip")
    endif()
    string(REGEX REPLACE "\\.gz$" "" plain "${name}")
    if(plain STREQUAL "p8.1")
        set(uncompressed ${PROJECT_BINARY_DIR}/p8.1)
    else()
        set(uncompressed ${debian_dir}/${plain})
    endif()
    set(p8_file_${name} ${compressed_dir}/${name})
    add_custom_command(OUTPUT ${p8_file_${name}}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${compressed_dir}
        COMMAND ${CMAKE_COMMAND} -E copy ${uncompressed} ${compressed_dir}/${plain}
        COMMAND ${gzip_program} -9 -n -f ${compressed_dir}/${plain}
        DEPENDS ${uncompressed}
        COMMENT "Compressing ${plain}"
        VERBATIM)
    add_custom_target(compress_${plain} ALL DEPENDS ${p8_file_${name}})
endforeach()

# The install rules, one component a format.
foreach(format IN LISTS formats)
    set(component "")
    if(NOT format STREQUAL "plain")
        set(component COMPONENT ${format})
    endif()
    foreach(name IN LISTS P8_SHIP_ROWS)
        set(folder "${P8_SHIP_${name}_${format}}")
        if(folder STREQUAL "")
            continue()
        elseif(name STREQUAL "p8")
            install(TARGETS p8 RUNTIME DESTINATION ${folder} ${component})
        else()
            install(FILES ${p8_file_${name}} DESTINATION ${folder} ${component})
        endif()
    endforeach()
endforeach()
