# Fails unless PROGRAM loads no shared library beyond the C library (and, on Windows, KERNEL32).
# Usage: cmake -DOBJDUMP=<objdump> -DPROGRAM=<file> -DPLATFORM=Linux|Windows -P check_linked_libraries.cmake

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
