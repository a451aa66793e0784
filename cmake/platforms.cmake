# The platforms p8 is built, tested and released for: one row each. The cross builds
# (toolchain.cmake), the build of them all (all_platforms.cmake), the release (release.cmake) and
# the packages a contributor installs (dependencies.cmake) are made from this table, so adding a
# platform is a row here and nothing else.
#
#   name       the platform's name in the artifacts: <processor>-<system>, as CMAKE_SYSTEM_PROCESSOR
#              and CMAKE_SYSTEM_NAME call them
#   triplet    the GNU triplet of its cross compiler (Debian: g++-<triplet>, with its binutils)
#   debian     its Debian architecture; its musl is musl-dev:<debian>, and its C library's package,
#              libc6:<debian>, is kept in P8_LIBC6_DIR for dpkg-shlibdeps; "-" for none
#   rpm        its RPM architecture, for the RPM of its static p8; "-" for no RPM
#   oci        its platform in the container image, <os>/<architecture>[/<variant>]; "-" for none
#   elf        the ELF class, machine and byte order its programs must have, as readelf -h names them
#   attributes what readelf -A must show of its programs ("!" before what it must not show), e.g.
#              that a program for a processor without a floating-point unit asks for none
#   emulators  what starts its programs on an x86-64 build machine, on the oldest processor Debian
#              supports for it: nothing (natively), qemu-user or Wine. Dynamic programs are also
#              given Debian's libc6 of the architecture (-L, see p8_unpack_libc6), rather than the
#              cross compiler's copy: that of ppc64el (2.36-8cross1) aborts every program under
#              qemu 7.2 with "stack smashing detected". Further emulators, after a ";",
#              run the same tests again on other processors the programs must also run on.
#   sources    where its C libraries come from, when not as packages of its Debian architecture
#              from Debian 12's archive: "musl:source", Debian 12's musl source package built for it
#              (tools/build-musl) and kept in P8_MUSL_DIR; "libc6:<release>", libc6 of that Debian
#              release (tools/fetch-deb), for a platform Debian 12 does not release for
#   builds     how it links, each link giving the release's artifacts of it (p8_read_build):
#                musl   static against musl, a static PIE  -> a tarball; with an rpm architecture, an
#                                                             RPM; with an oci platform, a place in
#                                                             the container image
#                glibc  dynamic against glibc, hardened    -> a Debian package
#                mingw  MinGW-w64, its runtime linked in    -> a zip
#
# qemu's processors: arm64 ARMv8.0 (Cortex-A53); armhf ARMv7-A with VFPv3 and no NEON (Cortex-A8;
# qemu has no VFPv3-D16 model); armel ARMv5TE (ARM926), and ARMv6 (ARM1176: the Raspberry Pi 1 and
# Zero) besides; i386 a P6 without SSE (Pentium II); mips64el MIPS64 release 2; mipsel MIPS32
# release 2 with a floating-point unit (24Kf), which Debian's mipsel expects of the processor or its
# kernel; ppc64el POWER8; riscv64 RV64GC (SiFive U54), the baseline Debian's riscv64 assumes; s390x
# z196, less the cryptography and decimal floating point that qemu does not emulate.
set(p8_z196 "z196-base")
foreach(feature IN ITEMS klmd-sha-1 kimd-sha-1 km-tdea-192 km-tdea-128 km-dea kmc-tdea-192 kmc-tdea-128 kmc-dea
                         kmac-tdea-192 kmac-tdea-128 kmac-dea dateh2 cmpsceh pfpo dfphp dfp emon parseh hfpue
                         hfpm nonqks csske asnlxr tods)
    string(APPEND p8_z196 ",${feature}=off")
endforeach()

# What tools/install-deps fetches or builds rather than installs, kept where every clone finds it.
set(P8_CACHE_DIR /var/cache/p8)
set(P8_LIBC6_DIR ${P8_CACHE_DIR}/libc6)
set(P8_MUSL_DIR ${P8_CACHE_DIR}/musl)
set(P8_CYCLONEDX_DIR ${P8_CACHE_DIR}/cyclonedx)  # the bill of materials' validator (tests/cyclonedx)
include(${CMAKE_CURRENT_LIST_DIR}/table.cmake)
set(P8_PLATFORM_COLUMNS TRIPLET DEBIAN RPM OCI ELF ATTRIBUTES EMULATORS SOURCES BUILDS)
set(P8_PLATFORM_ROWS "")

#                        name           triplet               debian   rpm     oci            elf                               attributes
#                                       emulators                                           sources                    builds
p8_table_row(P8_PLATFORM x86_64-linux   x86_64-linux-gnu      amd64    x86_64  linux/amd64    "ELF64, X86-64, little endian"    -
                                        ""                                                  -                          "musl;glibc")
p8_table_row(P8_PLATFORM aarch64-linux  aarch64-linux-gnu     arm64    aarch64 linux/arm64    "ELF64, AArch64, little endian"   -
                                        "qemu-aarch64 -cpu cortex-a53"                      -                          "musl;glibc")
p8_table_row(P8_PLATFORM armv7-linux    arm-linux-gnueabihf   armhf    armv7hl linux/arm/v7   "ELF32, ARM, little endian"
                                        "Tag_CPU_arch: v7;Tag_ABI_VFP_args: VFP registers"
                                        "qemu-arm -cpu cortex-a8,neon=off"                  -                          "musl;glibc")
p8_table_row(P8_PLATFORM armv5te-linux  arm-linux-gnueabi     armel    -       linux/arm/v5   "ELF32, ARM, little endian"
                                        "Tag_CPU_arch: v5TE;!Tag_FP_arch;!Tag_Advanced_SIMD_arch;!Tag_ABI_VFP_args"
                                        "qemu-arm -cpu arm926;qemu-arm -cpu arm1176"        -                          "musl;glibc")
p8_table_row(P8_PLATFORM i686-linux     i686-linux-gnu        i386     i686    linux/386      "ELF32, Intel 80386, little endian" -
                                        "qemu-i386 -cpu pentium2"                           -                          "musl;glibc")
p8_table_row(P8_PLATFORM mips64el-linux mips64el-linux-gnuabi64 mips64el -     linux/mips64le "ELF64, MIPS R3000, little endian" -
                                        "qemu-mips64el -cpu MIPS64R2-generic"               -                          "musl;glibc")
p8_table_row(P8_PLATFORM mipsel-linux   mipsel-linux-gnu      mipsel   -       linux/mipsle   "ELF32, MIPS R3000, little endian" -
                                        "qemu-mipsel -cpu 24Kf"                             -                          "musl;glibc")
p8_table_row(P8_PLATFORM ppc64le-linux  powerpc64le-linux-gnu ppc64el  ppc64le linux/ppc64le  "ELF64, PowerPC64, little endian" -
                                        "qemu-ppc64le -cpu power8"                          -                          "musl;glibc")
p8_table_row(P8_PLATFORM s390x-linux    s390x-linux-gnu       s390x    s390x   linux/s390x    "ELF64, IBM S/390, big endian"    -
                                        "qemu-s390x -cpu ${p8_z196}"                        -                          "musl;glibc")
p8_table_row(P8_PLATFORM riscv64-linux  riscv64-linux-gnu     riscv64  riscv64 linux/riscv64   "ELF64, RISC-V, little endian"    -
                                        "qemu-riscv64 -cpu sifive-u54"                      "musl:source;libc6:trixie" "musl;glibc")
p8_table_row(P8_PLATFORM x86_64-windows x86_64-w64-mingw32    -        -       -              -                                 -
                                        "wine"                                              -                          mingw)

# Every build of every platform, as <name>-<link>: x86_64-linux-musl, ..., x86_64-windows-mingw.
set(P8_BUILDS "")
foreach(name IN LISTS P8_PLATFORM_ROWS)
    foreach(link IN LISTS P8_PLATFORM_${name}_BUILDS)
        list(APPEND P8_BUILDS ${name}-${link})
    endforeach()
endforeach()

# Reads the build <name>-<link> into <prefix>_NAME, _PROCESSOR, _SYSTEM, _LINK, _ARTIFACTS (the formats
# of the release's artifacts made from it: tarball, rpm, oci, deb or zip), _PROGRAM (the program's file
# name), _TRIPLET, _DEBIAN, _RPM, _OCI, _ELF, _ATTRIBUTES, _SOURCES, _EMULATOR (a list: the emulator and its options, with the
# unpacked libc6 for glibc) and _MORE_EMULATORS (the further processors' names, each with its
# emulator in _EMULATOR_<processor>).
function(p8_read_build build prefix)
    if(NOT build IN_LIST P8_BUILDS)
        list(JOIN P8_BUILDS ", " known)
        message(FATAL_ERROR "No build '${build}' in cmake/platforms.cmake; it has ${known}")
    endif()
    string(REGEX MATCH "^(.*)-([a-z]+)$" _ "${build}")
    set(name ${CMAKE_MATCH_1})
    set(link ${CMAKE_MATCH_2})
    if(link STREQUAL "musl")
        set(artifacts tarball)
        if(P8_PLATFORM_${name}_RPM)
            list(APPEND artifacts rpm)
        endif()
        if(P8_PLATFORM_${name}_OCI)
            list(APPEND artifacts oci)
        endif()
    elseif(link STREQUAL "glibc")
        set(artifacts deb)
    else()
        set(artifacts zip)
    endif()
    set(more "")
    set(first TRUE)
    foreach(emulator_line IN LISTS P8_PLATFORM_${name}_EMULATORS)
        separate_arguments(emulator UNIX_COMMAND "${emulator_line}")
        if(emulator AND link STREQUAL "glibc")
            list(APPEND emulator -L ${CMAKE_BINARY_DIR}/libc6-${P8_PLATFORM_${name}_DEBIAN})
        endif()
        if(first)
            set(${prefix}_EMULATOR "${emulator}" PARENT_SCOPE)
            set(first FALSE)
        else()
            string(REGEX MATCH "-cpu ([^ ,]+)" _ "${emulator_line}")
            list(APPEND more ${CMAKE_MATCH_1})
            set(${prefix}_EMULATOR_${CMAKE_MATCH_1} "${emulator}" PARENT_SCOPE)
        endif()
    endforeach()
    if(first)
        set(${prefix}_EMULATOR "" PARENT_SCOPE)
    endif()
    set(${prefix}_MORE_EMULATORS "${more}" PARENT_SCOPE)
    string(REGEX MATCH "^([^-]+)-(.*)$" _ "${name}")
    set(system ${CMAKE_MATCH_2})
    set(${prefix}_PROCESSOR ${CMAKE_MATCH_1} PARENT_SCOPE)
    set(${prefix}_SYSTEM ${system} PARENT_SCOPE)
    set(${prefix}_NAME ${name} PARENT_SCOPE)
    set(${prefix}_LINK ${link} PARENT_SCOPE)
    set(${prefix}_ARTIFACTS ${artifacts} PARENT_SCOPE)
    if(system STREQUAL "windows")
        set(${prefix}_PROGRAM p8.exe PARENT_SCOPE)
    else()
        set(${prefix}_PROGRAM p8 PARENT_SCOPE)
    endif()
    foreach(field IN ITEMS TRIPLET DEBIAN RPM OCI ELF ATTRIBUTES SOURCES)
        set(${prefix}_${field} "${P8_PLATFORM_${name}_${field}}" PARENT_SCOPE)
    endforeach()
endfunction()

# Sets OUT to the row of the platform NAME as a JSON object, for the checks written in Python: its
# columns (attributes, emulators, sources and builds as lists), its processor and its system.
function(p8_platform_record name out)
    include(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/json.cmake)
    string(REGEX MATCH "^([^-]+)-(.*)$" _ "${name}")
    set(record "{}")
    p8_json_add(record name ${name})
    p8_json_add(record processor ${CMAKE_MATCH_1})
    p8_json_add(record system ${CMAKE_MATCH_2})
    foreach(field IN LISTS P8_PLATFORM_COLUMNS)
        string(TOLOWER ${field} key)
        if(field MATCHES "^(ATTRIBUTES|EMULATORS|SOURCES|BUILDS)$")
            p8_json_add(record ${key} LIST ${P8_PLATFORM_${name}_${field}})
        else()
            p8_json_add(record ${key} "${P8_PLATFORM_${name}_${field}}")
        endif()
    endforeach()
    set(${out} "${record}" PARENT_SCOPE)
endfunction()

# Writes the whole table to FILE as a JSON list of rows (p8_platform_record).
function(p8_write_platforms file)
    set(records "")
    foreach(name IN LISTS P8_PLATFORM_ROWS)
        p8_platform_record(${name} record)
        list(APPEND records "${record}")
    endforeach()
    list(JOIN records ",\n" records)
    file(CONFIGURE OUTPUT ${file} CONTENT "[${records}]\n")
endfunction()

# Sets OUT to the newest file of what tools/install-deps keeps in P8_CACHE_DIR that matches the
# globbing PATTERN, or stops, saying that WHAT is missing and how to get it.
function(p8_cached out pattern what)
    file(GLOB found ${pattern})
    if(NOT found)
        message(FATAL_ERROR "No ${what} in ${P8_CACHE_DIR}: run tools/install-deps (as root)")
    endif()
    list(SORT found COMPARE NATURAL)
    list(GET found -1 newest)
    set(${out} ${newest} PARENT_SCOPE)
endfunction()

# Unpacks Debian's libc6 of architecture DEBIAN from P8_LIBC6_DIR (tools/install-deps downloads it
# there) into <build tree>/libc6-<DEBIAN>, with its control files: the C library the platform's
# dynamic programs run with under their emulator, and whose symbols file tells dpkg-shlibdeps which
# libc6 they need. Sets OUT to the folder.
function(p8_unpack_libc6 debian out)
    set(into ${CMAKE_BINARY_DIR}/libc6-${debian})
    p8_cached(package ${P8_LIBC6_DIR}/libc6_*_${debian}.deb "libc6:${debian}, with which ${debian} programs are run and packed,")
    if(NOT EXISTS ${into}/DEBIAN/symbols OR ${package} IS_NEWER_THAN ${into}/DEBIAN/symbols)
        file(REMOVE_RECURSE ${into})
        execute_process(COMMAND dpkg-deb --raw-extract ${package} ${into} RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "dpkg-deb --raw-extract ${package} failed: ${result}")
        endif()
        # A merged-/usr libc6 (Debian 13's) keeps its loader in usr/lib, which programs name as
        # /lib/...: give its root the link a merged-/usr system has.
        if(NOT EXISTS ${into}/lib)
            file(CREATE_LINK usr/lib ${into}/lib SYMBOLIC)
        endif()
        # The loader's links point into the system's root (lib64/ld.so.1 -> /lib/<triplet>/ld.so.1):
        # point them into this folder instead, which is the root the emulator gives the program.
        file(GLOB_RECURSE links LIST_DIRECTORIES false ${into}/*)
        foreach(link IN LISTS links)
            if(IS_SYMLINK ${link})
                file(READ_SYMLINK ${link} target)
                if(target MATCHES "^/")
                    cmake_path(GET link PARENT_PATH folder)
                    file(RELATIVE_PATH target ${folder} ${into}${target})
                    file(REMOVE ${link})
                    file(CREATE_LINK ${target} ${link} SYMBOLIC)
                endif()
            endif()
        endforeach()
    endif()
    set(${out} ${into} PARENT_SCOPE)
endfunction()
