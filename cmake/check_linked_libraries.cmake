# Fails unless PROGRAM loads no shared library beyond the C library (and, on Windows, KERNEL32), or,
# with LINKAGE=static, unless it is a static program that needs no loader and no shared library.
# Usage: cmake -DOBJDUMP=<objdump> -DPROGRAM=<file> -DPLATFORM=Linux|Windows [-DLINKAGE=static]
#              -P check_linked_libraries.cmake

if(PLATFORM STREQUAL "Windows")
    set(allowed "kernel32\\.dll|msvcrt\\.dll|ucrtbase\\.dll|api-ms-win-crt-[a-z0-9-]+\\.dll")
    set(entry_pattern "DLL Name: ([^\r\n]+)")
else()
    set(allowed "libc\\.so\\.[0-9]+")
    set(entry_pattern "NEEDED +([^\r\n]+)")
endif()

execute_process(COMMAND "${OBJDUMP}" -p "${PROGRAM}"
                OUTPUT_VARIABLE headers
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed: ${result}")
endif()
string(REGEX MATCHALL "${entry_pattern}" entries "${headers}")

if(LINKAGE STREQUAL "static")
    # A program header table with a loadable segment shows that objdump read the file as an ELF
    # program; only then does the absence of INTERP and NEEDED mean anything.
    if(NOT headers MATCHES "Program Header:[^\n]*\n +LOAD ")
        message(FATAL_ERROR "${OBJDUMP} shows no program headers for ${PROGRAM}: cannot check that it is static")
    endif()
    if(headers MATCHES "\n +INTERP ")
        message(FATAL_ERROR "${PROGRAM} names a program interpreter: it needs a dynamic loader to start")
    endif()
    if(entries)
        message(FATAL_ERROR "${PROGRAM} needs shared libraries: ${entries}")
    endif()
    message(STATUS "${PROGRAM} is static: no program interpreter, no shared library")
    return()
endif()

if(NOT entries)
    message(FATAL_ERROR "${OBJDUMP} names no shared library for ${PROGRAM}: cannot check what it loads")
endif()
set(unexpected "")
foreach(entry IN LISTS entries)
    string(REGEX REPLACE "${entry_pattern}" "\\1" library "${entry}")
    string(STRIP "${library}" library)
    string(TOLOWER "${library}" lowercase)
    if(NOT lowercase MATCHES "^(${allowed})$")
        list(APPEND unexpected "${library}")
    endif()
endforeach()
if(unexpected)
    message(FATAL_ERROR "${PROGRAM} loads ${unexpected}, beyond the C library; every start pays for them")
endif()
message(STATUS "${PROGRAM} loads only what it must: ${entries}")
