# Builds with one of Debian's cross compilers (g++-<triplet>, with its binutils), named by its GNU
# triplet, P8_TRIPLET. The release program configures each build of the release's description so
# (python3 -m release build <build>), giving the platform's system, processor and emulator as
# CMAKE_SYSTEM_NAME, CMAKE_SYSTEM_PROCESSOR and CMAKE_CROSSCOMPILING_EMULATOR, and its musl's specs
# file as P8_MUSL_SPECS; the build machine's own platform is no cross build, and has none of them.
if(NOT P8_TRIPLET)
    message(FATAL_ERROR "cmake/toolchain.cmake builds with the cross compiler that -DP8_TRIPLET=<GNU triplet> "
                        "names: python3 -m release build <build> configures a build of the release so")
endif()
# try_compile projects read this file too: hand them the triplet and the musl.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES P8_TRIPLET P8_MUSL_SPECS)

find_program(CMAKE_CXX_COMPILER NAMES ${P8_TRIPLET}-g++-posix ${P8_TRIPLET}-g++ REQUIRED)
set(CMAKE_FIND_ROOT_PATH /usr/${P8_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
