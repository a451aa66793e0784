# The platforms p8 is built, tested and released for: one row each. The cross builds
# (toolchain.cmake), the build of them all (all_platforms.cmake) and the release (release.cmake)
# are made from this table, so adding a platform is a row here and its packages in .ci/run.
#
#   name       the platform's name in the artifacts: <processor>-<system>, as CMAKE_SYSTEM_PROCESSOR
#              and CMAKE_SYSTEM_NAME call them
#   triplet    the GNU triplet of its cross compiler (Debian: g++-<triplet with dashes>)
#   debian     its Debian architecture; its musl is musl-dev:<debian>
#   elf        the ELF machine and byte order its programs must have, as readelf -h names them
#   emulator   what starts its programs on an x86-64 build machine, on the oldest processor Debian
#              supports for it: nothing (natively), qemu-user or Wine. Dynamic programs are also
#              given their C library's folder (-L /usr/<triplet>).
#   builds     how it links, each with the artifact made from it:
#                musl   static against musl, a static PIE  -> tarball  p8-<version>-<name>.tar.gz
#                glibc  dynamic against glibc, hardened    -> deb      p8_<version>_<debian>.deb
#                mingw  MinGW-w64, its runtime linked in    -> zip      p8-<version>-<name>.zip
#
# qemu's processors: arm64 ARMv8.0 (Cortex-A53); armhf ARMv7-A with VFPv3 and no NEON (Cortex-A8;
# qemu has no VFPv3-D16 model); i386 a P6 without SSE (Pentium II); ppc64el POWER8; s390x z196,
# less the cryptography and decimal floating point that qemu does not emulate.
set(p8_z196 "z196-base")
foreach(feature IN ITEMS klmd-sha-1 kimd-sha-1 km-tdea-192 km-tdea-128 km-dea kmc-tdea-192 kmc-tdea-128 kmc-dea
                         kmac-tdea-192 kmac-tdea-128 kmac-dea dateh2 cmpsceh pfpo dfphp dfp emon parseh hfpue
                         hfpm nonqks csske asnlxr tods)
    string(APPEND p8_z196 ",${feature}=off")
endforeach()

set(P8_PLATFORM_NAMES "")

macro(p8_platform name triplet debian elf emulator builds)
    list(APPEND P8_PLATFORM_NAMES ${name})
    set(P8_PLATFORM_${name}_TRIPLET "${triplet}")
    set(P8_PLATFORM_${name}_DEBIAN "${debian}")
    set(P8_PLATFORM_${name}_ELF "${elf}")
    set(P8_PLATFORM_${name}_EMULATOR "${emulator}")
    set(P8_PLATFORM_${name}_BUILDS "${builds}")
endmacro()

#           name           triplet                debian   elf                          emulator                            builds
p8_platform(x86_64-linux   x86_64-linux-gnu       amd64    "X86-64, little endian"      ""                                  "musl:tarball;glibc:deb")
p8_platform(aarch64-linux  aarch64-linux-gnu      arm64    "AArch64, little endian"     "qemu-aarch64 -cpu cortex-a53"      "musl:tarball;glibc:deb")
p8_platform(armv7-linux    arm-linux-gnueabihf    armhf    "ARM, little endian"         "qemu-arm -cpu cortex-a8,neon=off"  "musl:tarball;glibc:deb")
p8_platform(i686-linux     i686-linux-gnu         i386     "Intel 80386, little endian" "qemu-i386 -cpu pentium2"           "musl:tarball")
p8_platform(ppc64le-linux  powerpc64le-linux-gnu  ppc64el  "PowerPC64, little endian"   "qemu-ppc64le -cpu power8"          "musl:tarball")
p8_platform(s390x-linux    s390x-linux-gnu        s390x    "IBM S/390, big endian"      "qemu-s390x -cpu ${p8_z196}"        "musl:tarball")
p8_platform(x86_64-windows x86_64-w64-mingw32     -        ""                           "wine"                              "mingw:zip")

# Every build of every platform, as <name>-<link>: x86_64-linux-musl, ..., x86_64-windows-mingw.
set(P8_BUILDS "")
foreach(name IN LISTS P8_PLATFORM_NAMES)
    foreach(build IN LISTS P8_PLATFORM_${name}_BUILDS)
        string(REGEX REPLACE ":.*" "" link "${build}")
        list(APPEND P8_BUILDS ${name}-${link})
    endforeach()
endforeach()

# Reads the build <name>-<link> into <prefix>_NAME, _PROCESSOR, _SYSTEM, _LINK, _ARTIFACT, _TRIPLET,
# _DEBIAN, _ELF and _EMULATOR (a list: the emulator and its options, with the C library's folder for
# glibc).
function(p8_read_build build prefix)
    if(NOT build IN_LIST P8_BUILDS)
        list(JOIN P8_BUILDS ", " known)
        message(FATAL_ERROR "No build '${build}' in cmake/platforms.cmake; it has ${known}")
    endif()
    string(REGEX MATCH "^(.*)-([a-z]+)$" _ "${build}")
    set(name ${CMAKE_MATCH_1})
    set(link ${CMAKE_MATCH_2})
    foreach(entry IN LISTS P8_PLATFORM_${name}_BUILDS)
        if(entry MATCHES "^${link}:(.*)$")
            set(artifact ${CMAKE_MATCH_1})
        endif()
    endforeach()
    separate_arguments(emulator UNIX_COMMAND "${P8_PLATFORM_${name}_EMULATOR}")
    if(emulator AND link STREQUAL "glibc")
        list(APPEND emulator -L /usr/${P8_PLATFORM_${name}_TRIPLET})
    endif()
    string(REGEX MATCH "^([^-]+)-(.*)$" _ "${name}")
    set(${prefix}_PROCESSOR ${CMAKE_MATCH_1} PARENT_SCOPE)
    set(${prefix}_SYSTEM ${CMAKE_MATCH_2} PARENT_SCOPE)
    set(${prefix}_NAME ${name} PARENT_SCOPE)
    set(${prefix}_LINK ${link} PARENT_SCOPE)
    set(${prefix}_ARTIFACT ${artifact} PARENT_SCOPE)
    foreach(field IN ITEMS TRIPLET DEBIAN ELF)
        set(${prefix}_${field} "${P8_PLATFORM_${name}_${field}}" PARENT_SCOPE)
    endforeach()
    set(${prefix}_EMULATOR "${emulator}" PARENT_SCOPE)
endfunction()
