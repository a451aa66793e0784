# Works out, from the linker's map of a program, the third-party code linked into it, and which
# Debian package brought each file of it: the objects the link loaded and the archives it took
# members from, each asked of dpkg, or, for a file of a package unpacked rather than installed
# (tools/build-musl), read from the control file beside it. Writes
#   LINKED   JSON: each package with its version, architecture, source package and version, the
#            licence of what it brings as an SPDX expression, its copyright file and the files
#   NOTICES  (where given) the copyright files of those packages, the notices their licences ask to
#            go with every copy of the program
# The release's bill of materials reads LINKED, so that it and the notices cannot disagree. Files
# that belong to no package are the program's own objects, which the link names by relative paths
# in the build tree.
# Usage: cmake -DMAP=<program.map> -DLINKED=<linked.json> [-DNOTICES=<file>] -P packaging/linked_code.cmake

include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
p8_require_arguments(MAP LINKED)

# The licence of what each source package brings into a program, as an SPDX expression. Debian's
# copyright files name licences in Debian's own terms, which SPDX does not list one for one: each is
# written here once, read off the package's copyright file; a package that is not here stops the
# build. Keyed by a regular expression of the source package's name.
set(licences
    "^musl$" "MIT"
    "^gcc-[0-9]+(-cross.*)?$|^gcc-mingw-w64$" "GPL-3.0-or-later WITH GCC-exception-3.1"
    "^mingw-w64$" "ZPL-2.1 AND MIT AND BSD-2-Clause AND BSD-3-Clause AND ISC"
    "^glibc$|^cross-toolchain-base(-[a-z]+)?$" "LGPL-2.1-or-later")

# The files the link used: the objects it loaded, and the archives it took members from.
file(STRINGS ${MAP} loaded REGEX "^LOAD ")
file(STRINGS ${MAP} members REGEX "^[^ \t][^(]*\\.a\\(")
set(files "")
foreach(line IN LISTS loaded)
    string(REGEX REPLACE "^LOAD " "" path "${line}")
    if(path MATCHES "\\.(o|obj)$")
        list(APPEND files "${path}")
    endif()
endforeach()
foreach(line IN LISTS members)
    string(REGEX REPLACE "\\(.*" "" path "${line}")
    list(APPEND files "${path}")
endforeach()

set(packages "")
foreach(path IN LISTS files)
    if(NOT IS_ABSOLUTE "${path}")
        continue()  # the program's own
    endif()
    cmake_path(NORMAL_PATH path)
    if(path IN_LIST seen)
        continue()
    endif()
    list(APPEND seen "${path}")
    # A file of a package unpacked with its control files: the package is the control file's.
    set(folder "${path}")
    set(control "")
    while(NOT folder STREQUAL "/")
        cmake_path(GET folder PARENT_PATH folder)
        if(EXISTS "${folder}/DEBIAN/control")
            set(control "${folder}/DEBIAN/control")
            break()
        endif()
    endwhile()
    if(control)
        file(STRINGS ${control} fields REGEX "^(Package|Version|Architecture|Source): ")
        set(source "")
        foreach(field IN LISTS fields)
            string(REGEX MATCH "^([A-Za-z]+): (.*)$" _ "${field}")
            set(field_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
        endforeach()
        set(package ${field_Package})
        string(MAKE_C_IDENTIFIER "${package}:${field_Architecture}" key)
        set(${key}_version ${field_Version})
        set(${key}_architecture ${field_Architecture})
        set(${key}_source ${field_Source})
        if(NOT ${key}_source)
            set(${key}_source ${package})
        endif()
        set(${key}_source_version ${field_Version})
        set(${key}_copyright "${folder}/usr/share/doc/${package}/copyright")
    else()
        file(REAL_PATH "${path}" real)
        execute_process(COMMAND dpkg-query --search "${path}" OUTPUT_VARIABLE owner RESULT_VARIABLE result ERROR_QUIET)
        if(NOT result EQUAL 0)
            execute_process(COMMAND dpkg-query --search "${real}" OUTPUT_VARIABLE owner RESULT_VARIABLE result ERROR_QUIET)
        endif()
        if(NOT result EQUAL 0 OR NOT owner MATCHES "^([^:, ]+)(:[^:, ]+)?: ")
            message(FATAL_ERROR "${path} was linked into the program, and no Debian package installed it")
        endif()
        set(package ${CMAKE_MATCH_1})
        set(instance "${package}${CMAKE_MATCH_2}")
        string(MAKE_C_IDENTIFIER "${instance}" key)
        execute_process(COMMAND dpkg-query -W "-f=\${Version}\\n\${Architecture}\\n\${source:Package}\\n\${source:Version}" ${instance}
                        OUTPUT_VARIABLE queried RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "dpkg-query cannot tell the version of ${instance}")
        endif()
        string(REPLACE "\n" ";" queried "${queried}")
        list(GET queried 0 ${key}_version)
        list(GET queried 1 ${key}_architecture)
        list(GET queried 2 ${key}_source)
        list(GET queried 3 ${key}_source_version)
        set(${key}_copyright /usr/share/doc/${package}/copyright)
    endif()
    if(NOT key IN_LIST packages)
        list(APPEND packages ${key})
        set(${key}_package ${package})
    endif()
    list(APPEND ${key}_files "${path}")
endforeach()
list(SORT packages)

set(records "")
set(notices "")
foreach(key IN LISTS packages)
    set(licence "")
    list(LENGTH licences count)
    math(EXPR last "${count} - 1")
    foreach(index RANGE 0 ${last} 2)
        list(GET licences ${index} pattern)
        if(NOT licence AND ${key}_source MATCHES "${pattern}")
            math(EXPR index "${index} + 1")
            list(GET licences ${index} licence)
        endif()
    endforeach()
    if(NOT licence)
        message(FATAL_ERROR "${${key}_package} (source package ${${key}_source}) was linked into the program, and "
                            "packaging/linked_code.cmake does not say its licence")
    endif()
    if(NOT EXISTS "${${key}_copyright}")
        message(FATAL_ERROR "${${key}_package} was linked into the program, and has no ${${key}_copyright}")
    endif()
    set(record "{}")
    foreach(member IN ITEMS package version architecture source source_version copyright)
        p8_json_add(record ${member} "${${key}_${member}}")
    endforeach()
    p8_json_add(record licence "${licence}")
    p8_json_add(record files LIST ${${key}_files})
    list(APPEND records "${record}")
    file(READ "${${key}_copyright}" copyright)
    string(APPEND notices "\n${${key}_package} ${${key}_version}, as its Debian package gives its notices:\n\n${copyright}")
endforeach()
list(JOIN records ",\n" records)
file(WRITE ${LINKED} "[${records}]\n")

if(NOTICES)
    set(names "")
    foreach(key IN LISTS packages)
        list(APPEND names ${${key}_package})
    endforeach()
    list(JOIN names ", " names)
    file(WRITE ${NOTICES} "p8's program holds code of the Debian packages ${names}, whose licences ask that\n"
                          "their notices go with every copy. They follow as each Debian package gives them.\n${notices}")
endif()
