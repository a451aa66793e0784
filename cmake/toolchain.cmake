# Builds for one build of one platform of cmake/platforms.cmake, named by P8_BUILD
# (<platform>-<link>, e.g. aarch64-linux-musl), with Debian's cross compiler for it, and runs its
# programs through the platform's emulator. Usage:
#   cmake -B build/aarch64 --toolchain cmake/toolchain.cmake -DP8_BUILD=aarch64-linux-musl
include(${CMAKE_CURRENT_LIST_DIR}/platforms.cmake)
if(NOT P8_BUILD)
    list(JOIN P8_BUILDS ", " known)
    message(FATAL_ERROR "cmake/toolchain.cmake builds for the platform named by -DP8_BUILD=: ${known}")
endif()
p8_read_build(${P8_BUILD} p8_target)
# try_compile projects read this file too: hand them the build's name and its musl.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES P8_BUILD P8_MUSL_SPECS)

# The build machine's own platform needs no emulator and is no cross build.
if(NOT (p8_target_SYSTEM STREQUAL "linux" AND p8_target_PROCESSOR STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR))
    string(REGEX REPLACE "^(.)(.*)" "\\1" initial "${p8_target_SYSTEM}")
    string(TOUPPER "${initial}" initial)
    string(REGEX REPLACE "^.(.*)" "${initial}\\1" CMAKE_SYSTEM_NAME "${p8_target_SYSTEM}")
    set(CMAKE_SYSTEM_PROCESSOR ${p8_target_PROCESSOR})
endif()

find_program(CMAKE_CXX_COMPILER NAMES ${p8_target_TRIPLET}-g++-posix ${p8_target_TRIPLET}-g++ REQUIRED)
set(CMAKE_FIND_ROOT_PATH /usr/${p8_target_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(p8_target_EMULATOR)
    list(POP_FRONT p8_target_EMULATOR emulator)
    find_program(p8_emulator_program ${emulator})
    if(p8_emulator_program)
        set(CMAKE_CROSSCOMPILING_EMULATOR ${p8_emulator_program} ${p8_target_EMULATOR})
    endif()
endif()

if(p8_target_LINK STREQUAL "musl" AND NOT P8_MUSL_SPECS)
    set(P8_STATIC_MUSL ON CACHE BOOL "")
    if("musl:source" IN_LIST p8_target_SOURCES)
        # Built from Debian 12's musl source package and unpacked by tools/build-musl.
        p8_cached(specs ${P8_MUSL_DIR}/musl-*-${p8_target_DEBIAN}/root/usr/lib/*-musl/musl-gcc.specs
                  "musl for ${p8_target_DEBIAN}, built from Debian's source package,")
    else()
        # musl-dev:<debian> installs its specs file for gcc in a folder of its own: ask dpkg where.
        execute_process(COMMAND dpkg-query --listfiles musl-dev:${p8_target_DEBIAN}
                        OUTPUT_VARIABLE musl_files RESULT_VARIABLE result ERROR_VARIABLE error)
        if(NOT result EQUAL 0 OR NOT musl_files MATCHES "(^|\n)(/[^\n]*/musl-gcc\.specs)\n")
            message(FATAL_ERROR "${P8_BUILD} links against musl, from Debian's musl-dev:${p8_target_DEBIAN}: "
                                "dpkg --add-architecture ${p8_target_DEBIAN} && apt-get install musl-dev:${p8_target_DEBIAN} "
                                "(${error})")
        endif()
        set(specs ${CMAKE_MATCH_2})
    endif()
    set(P8_MUSL_SPECS ${specs} CACHE FILEPATH "gcc specs file for musl, as musl-dev installs it")
endif()
