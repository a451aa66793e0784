# Builds with one of Debian's cross compilers (g++-<triplet>, with its binutils), named by its GNU
# triplet, P8_TRIPLET; for Windows on ARM64, with clang-14 and lld (below). The release program configures each build of the release's description so
# (python3 -m release build <build>), giving the platform's system, processor and emulator as
# CMAKE_SYSTEM_NAME, CMAKE_SYSTEM_PROCESSOR and CMAKE_CROSSCOMPILING_EMULATOR, and its musl's specs
# file as P8_MUSL_SPECS; the build machine's own platform is no cross build, and has none of them.
if(NOT P8_TRIPLET)
    message(FATAL_ERROR "cmake/toolchain.cmake builds with the cross compiler that -DP8_TRIPLET=<GNU triplet> "
                        "names: python3 -m release build <build> configures a build of the release so")
endif()
# try_compile projects read this file too: hand them the triplet, the musl and MinGW's runtime.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES P8_TRIPLET P8_MUSL_SPECS P8_MINGW_RUNTIME)

if(P8_TRIPLET STREQUAL "aarch64-w64-mingw32")
    # Windows on ARM64, for which Debian has no MinGW-w64 cross compiler: clang-14 and lld, linking
    # MinGW-w64's runtime as tools/build-mingw-aarch64 builds it from Debian's source packages,
    # P8_MINGW_RUNTIME (the release names it): its mingw-w64/usr is the sysroot, where clang finds
    # <triplet>/include (the build machine's MinGW-w64 headers) and <triplet>/lib, and its
    # llvm-toolchain-14/ holds compiler-rt's __chkstk, which clang calls for a stack frame larger
    # than a page and MinGW-w64 10 lacks for ARM64.
    if(NOT IS_DIRECTORY "${P8_MINGW_RUNTIME}/mingw-w64/usr/${P8_TRIPLET}/lib")
        message(FATAL_ERROR "Building for ${P8_TRIPLET} needs MinGW-w64's runtime built by tools/build-mingw-aarch64: "
                            "run tools/install-deps (as root), and name its folder with -DP8_MINGW_RUNTIME=<folder> "
                            "(python3 -m release build <build> does); '${P8_MINGW_RUNTIME}' has none")
    endif()
    set(CMAKE_SYSTEM_NAME Windows)
    set(CMAKE_SYSTEM_PROCESSOR aarch64)
    find_program(CMAKE_CXX_COMPILER NAMES clang++-14 REQUIRED)
    find_program(CMAKE_C_COMPILER NAMES clang-14 REQUIRED)
    set(CMAKE_CXX_COMPILER_TARGET ${P8_TRIPLET})
    set(CMAKE_C_COMPILER_TARGET ${P8_TRIPLET})
    set(CMAKE_SYSROOT ${P8_MINGW_RUNTIME}/mingw-w64/usr)
    foreach(tool IN ITEMS AR RANLIB OBJDUMP READELF STRIP NM OBJCOPY)
        string(TOLOWER ${tool} name)
        find_program(CMAKE_${tool} NAMES llvm-${name}-14 REQUIRED)
    endforeach()
    find_program(CMAKE_LINKER NAMES ld.lld-14 REQUIRED)
    # printf is MinGW-w64's own formatter, which prints every digit asked for, as the x86-64
    # build's does, rather than msvcrt.dll's, which stops at 17 significant digits.
    set(CMAKE_C_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")
    set(CMAKE_CXX_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")
    # lld, and only the runtime built: clang's own list would add libgcc, or compiler-rt's builtins
    # from its resource folder (Debian's clang has none for Windows), and import libraries p8
    # does not use. lld marks the program for ASLR (with its relocations), high-entropy ASLR and
    # NX by default, as MinGW's ld does.
    set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -nodefaultlibs")
    set(chkstk ${P8_MINGW_RUNTIME}/llvm-toolchain-14/usr/${P8_TRIPLET}/lib)
    set(libraries "-L${chkstk} -Wl,--start-group -lmingw32 -lmingwex -lmsvcrt -lkernel32 -lchkstk -Wl,--end-group")
    # The program's header dated as the release dates it (SOURCE_DATE_EPOCH), as binutils' strip
    # dates the x86-64 one at install; llvm-strip keeps the date the link gave, and lld takes this
    # one over --no-insert-timestamp's none. Set here, which every configure reads again, so that
    # a build folder configured again links with the date it is configured with.
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
        string(APPEND libraries " -Wl,--Xlink=-timestamp:$ENV{SOURCE_DATE_EPOCH}")
    endif()
    foreach(language IN ITEMS C CXX)
        set(CMAKE_${language}_STANDARD_LIBRARIES "${libraries}")
    endforeach()
    set(CMAKE_FIND_ROOT_PATH ${CMAKE_SYSROOT}/${P8_TRIPLET})
    set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
    set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
    set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
    set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
    return()
endif()

find_program(CMAKE_CXX_COMPILER NAMES ${P8_TRIPLET}-g++-posix ${P8_TRIPLET}-g++ REQUIRED)
set(CMAKE_FIND_ROOT_PATH /usr/${P8_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
