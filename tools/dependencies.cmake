# What configure presets need of Debian 12 beyond a fresh minimal system, for tools/install-deps,
# which installs it. Each preset of CMakePresets.json says what it needs in its vendor field
# "p8/needs", and has what the presets it inherits need too:
#   packages   Debian packages of the build machine's own architecture
#   platforms  names of the platform table (cmake/platforms.cmake), "*" for every one, whose
#              cross compilers, C libraries and emulators the preset needs
#   npm        folders of the source holding an npm project, whose packages the preset needs as
#              its lock file pins them
# Prints one line a need:
#   package <name>        a package of the build machine's own architecture
#   architecture <arch>   a foreign architecture for dpkg to add, after the packages above
#   foreign <name>:<arch> a package of a foreign architecture, after the architectures are added
#   download <arch> <dir> [<release>]
#                         libc6:<arch>, the C library's package of a foreign architecture, to be kept
#                         in <dir> (see p8_unpack_libc6 in cmake/platforms.cmake): from the system's
#                         sources, or from the Debian release named (tools/fetch-deb)
#   npm <project> <dir>   the npm packages the lock file of the folder <project> pins, installed in
#                         <dir> (npm ci --prefix)
#   build-musl <arch> <dir>
#                         musl for <arch>, built from Debian's source package and kept in <dir>
#                         (tools/build-musl)
# Usage: cmake -DPRESETS=<preset;...> -DNATIVE=<the build machine's Debian architecture>
#              -P tools/dependencies.cmake
# With no PRESETS, what every preset needs.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/platforms.cmake)

if(NOT NATIVE)
    message(FATAL_ERROR "dependencies.cmake needs -DNATIVE=<dpkg --print-architecture>")
endif()

file(READ ${CMAKE_CURRENT_LIST_DIR}/../CMakePresets.json presets_json)
string(JSON count LENGTH "${presets_json}" configurePresets)
math(EXPR last "${count} - 1")
set(known "")
foreach(index RANGE ${last})
    string(JSON preset GET "${presets_json}" configurePresets ${index})
    string(JSON name GET "${preset}" name)
    set(preset_${name} "${preset}")
    string(JSON hidden ERROR_VARIABLE no_hidden GET "${preset}" hidden)
    if(NOT hidden)
        list(APPEND known ${name})
    endif()
endforeach()
if(NOT PRESETS)
    set(PRESETS ${known})
endif()

set(packages "")
set(platforms "")
set(npm "")

# Adds what the preset NAME and those it inherits need to packages and platforms.
function(preset_needs name)
    set(preset "${preset_${name}}")
    foreach(kind IN ITEMS packages platforms npm)
        string(JSON length ERROR_VARIABLE none LENGTH "${preset}" vendor p8/needs ${kind})
        if(NOT none AND length GREATER 0)
            math(EXPR item_last "${length} - 1")
            foreach(item RANGE ${item_last})
                string(JSON value GET "${preset}" vendor p8/needs ${kind} ${item})
                list(APPEND ${kind} ${value})
            endforeach()
        endif()
    endforeach()
    string(JSON type ERROR_VARIABLE none TYPE "${preset}" inherits)
    set(parents "")
    if(type STREQUAL "STRING")
        string(JSON parents GET "${preset}" inherits)
    elseif(type STREQUAL "ARRAY")
        string(JSON length LENGTH "${preset}" inherits)
        math(EXPR item_last "${length} - 1")
        foreach(item RANGE ${item_last})
            string(JSON parent GET "${preset}" inherits ${item})
            list(APPEND parents ${parent})
        endforeach()
    endif()
    foreach(parent IN LISTS parents)
        preset_needs(${parent})
    endforeach()
    set(packages ${packages} PARENT_SCOPE)
    set(platforms ${platforms} PARENT_SCOPE)
    set(npm ${npm} PARENT_SCOPE)
endfunction()

foreach(preset IN LISTS PRESETS)
    if(NOT preset IN_LIST known)
        list(JOIN known ", " known)
        message(FATAL_ERROR "No preset '${preset}': the presets are ${known}")
    endif()
    preset_needs(${preset})
endforeach()
if("*" IN_LIST platforms)
    set(platforms ${P8_PLATFORM_ROWS})
endif()

# The packages that build, start and package the builds of the platforms.
set(architectures "")
set(foreign "")
set(downloads "")
set(builds "")
foreach(name IN LISTS platforms)
    if(NOT name IN_LIST P8_PLATFORM_ROWS)
        message(FATAL_ERROR "CMakePresets.json names a platform '${name}' that cmake/platforms.cmake has not")
    endif()
    set(debian ${P8_PLATFORM_${name}_DEBIAN})
    set(triplet ${P8_PLATFORM_${name}_TRIPLET})
    string(REPLACE "_" "-" triplet_package "${triplet}")
    set(sources "${P8_PLATFORM_${name}_SOURCES}")
    foreach(link IN LISTS P8_PLATFORM_${name}_BUILDS)
        if(link STREQUAL "mingw")
            string(REGEX REPLACE "-w64-mingw32$" "" processor "${triplet_package}")
            list(APPEND packages g++-mingw-w64-${processor}-posix)
        elseif(debian STREQUAL NATIVE)
            if(link STREQUAL "musl")
                list(APPEND packages musl-tools)
            endif()
        elseif(link STREQUAL "musl" AND "musl:source" IN_LIST sources)
            list(APPEND packages g++-${triplet_package} build-essential debhelper)
            list(APPEND builds "${debian} ${P8_MUSL_DIR}")
        elseif(link STREQUAL "musl")
            list(APPEND packages g++-${triplet_package})
            list(APPEND architectures ${debian})
            list(APPEND foreign musl-dev:${debian})
        elseif(sources MATCHES "(^|;)libc6:([a-z]+)")
            list(APPEND packages g++-${triplet_package})
            list(APPEND downloads "${debian} ${P8_LIBC6_DIR} ${CMAKE_MATCH_2}")
        else()
            list(APPEND packages g++-${triplet_package})
            list(APPEND architectures ${debian})
            list(APPEND downloads "${debian} ${P8_LIBC6_DIR}")
        endif()
    endforeach()
    set(emulator "${P8_PLATFORM_${name}_EMULATORS}")
    if(emulator MATCHES "^qemu-")
        list(APPEND packages qemu-user)
    elseif(emulator MATCHES "^wine")
        # wine64 alone: its recommended wine32 would come from a foreign architecture.
        list(APPEND packages wine wine64)
    endif()
endforeach()

set(npms "")
foreach(project IN LISTS npm)
    cmake_path(GET project FILENAME name)
    list(APPEND npms "${project} ${P8_CACHE_DIR}/${name}")
endforeach()

set(lines "")
foreach(kind IN ITEMS packages architectures foreign downloads builds npms)
    list(REMOVE_DUPLICATES ${kind})
    string(REGEX REPLACE "s$" "" singular ${kind})
    if(kind STREQUAL "builds")
        set(singular build-musl)
    endif()
    foreach(item IN LISTS ${kind})
        string(APPEND lines "${singular} ${item}\n")
    endforeach()
endforeach()
# Standard output, for the script that reads it (message() writes to standard error).
execute_process(COMMAND ${CMAKE_COMMAND} -E echo_append "${lines}")
