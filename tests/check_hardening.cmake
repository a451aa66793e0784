# Fails unless PROGRAM's headers show the hardening its build asks for.
# Usage: cmake -DPROGRAM=<file> -DPLATFORM=Linux|Windows [-DLINKAGE=dynamic|static] [-DCHECKED_CALLS=0|1]
#              [-DPROBE=<file>] [-DREADELF=<readelf>] [-DOBJDUMP=<objdump>] -P check_hardening.cmake
#
# Linux, both linkages: position-independent (ET_DYN, DF_1_PIE), so that the kernel places it
# anywhere, and a stack that is not executable. Dynamic, with glibc: full RELRO (GNU_RELRO and
# BIND_NOW); and, unless CHECKED_CALLS is 0, glibc's checked printf and fprintf (__printf_chk,
# __fprintf_chk), with no unchecked call that has a checked variant. Static programs are musl's,
# which has no checked calls and leaves RELRO writable in a static program, so neither is asked.
# Stack canaries and checked calls go only where there is something to check, and p8 has little:
# PROBE, a program built the same way with a buffer on its stack and a read into it, shows whether
# the compiler was asked for them (__stack_chk_fail; with glibc, __read_chk).
# Windows: marked for ASLR (with relocations to move it by), high-entropy ASLR and NX.

# Notes a lost property when TEXT does (or, with "lacks", does not) match REGEX.
function(expect text has_or_lacks regex message)
    if(text MATCHES "${regex}")
        set(matched TRUE)
    else()
        set(matched FALSE)
    endif()
    if((has_or_lacks STREQUAL "has" AND NOT matched) OR (has_or_lacks STREQUAL "lacks" AND matched))
        set_property(GLOBAL APPEND PROPERTY lost_hardening "${message}")
    endif()
endfunction()

function(read_headers tool options file out)
    execute_process(COMMAND "${tool}" ${options} "${file}" OUTPUT_VARIABLE text RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${tool} ${options} ${file} failed: ${result}")
    endif()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

if(PLATFORM STREQUAL "Windows")
    read_headers("${OBJDUMP}" "-p" "${PROGRAM}" headers)
    if(NOT headers MATCHES "DllCharacteristics[ \t]+([0-9a-fA-F]+)")
        message(FATAL_ERROR "${OBJDUMP} shows no DllCharacteristics for ${PROGRAM}")
    endif()
    foreach(flag IN ITEMS DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT)
        expect("${headers}" has "\n[ \t]+${flag}\r?\n" "not marked ${flag}")
    endforeach()
    expect("${headers}" has "Entry 5 [0-9a-f]+ 0*[1-9a-f][0-9a-f]* Base Relocation Directory"
           "no base relocations: the loader cannot move it, whatever DYNAMIC_BASE says")
else()
    read_headers("${READELF}" "-W;--file-header;--program-headers;--dynamic;--dyn-syms" "${PROGRAM}" headers)
    expect("${headers}" has "Type: +DYN " "not position-independent: its ELF type is not DYN")
    expect("${headers}" has "\\(FLAGS_1\\)[^\n]* PIE" "not position-independent: no DF_1_PIE")
    expect("${headers}" has "GNU_STACK[^\n]* RW " "an executable stack, or no GNU_STACK header")
    if(LINKAGE STREQUAL "dynamic")
        expect("${headers}" has "GNU_RELRO" "no RELRO: relocated data stays writable")
        expect("${headers}" has "\\(FLAGS\\)[^\n]* BIND_NOW" "no BIND_NOW: only partial RELRO")
        if(NOT DEFINED CHECKED_CALLS OR CHECKED_CALLS)
            expect("${headers}" has " UND __printf_chk@" "calls printf, not glibc's checked __printf_chk")
            expect("${headers}" has " UND __fprintf_chk@" "calls fprintf, not glibc's checked __fprintf_chk")
            foreach(unchecked IN ITEMS printf fprintf sprintf snprintf vprintf vfprintf memcpy memmove memset
                                       strcpy strncpy strcat strncat read fgets)
                expect("${headers}" lacks " UND ${unchecked}@" "calls ${unchecked}, not its checked variant")
            endforeach()
        endif()
    endif()
    if(PROBE)
        read_headers("${READELF}" "-W;--syms" "${PROBE}" probe_symbols)
        expect("${probe_symbols}" has " __stack_chk_fail" "built without stack canaries (see ${PROBE})")
        if(LINKAGE STREQUAL "dynamic" AND (NOT DEFINED CHECKED_CALLS OR CHECKED_CALLS))
            expect("${probe_symbols}" has " __read_chk@" "built without _FORTIFY_SOURCE (see ${PROBE})")
        endif()
    endif()
endif()

get_property(failures GLOBAL PROPERTY lost_hardening)
if(failures)
    list(JOIN failures "\n  " listed)
    message(FATAL_ERROR "${PROGRAM} has lost hardening:\n  ${listed}")
endif()
message(STATUS "${PROGRAM} is hardened")
