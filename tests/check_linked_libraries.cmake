# Fails unless PROGRAM loads no shared library beyond the C library (and, on Windows, KERNEL32), or,
# with LINKAGE=static, unless it is a static program that needs no loader and no shared library.
# With ELF ("<class>, <machine>, <byte order>", as readelf -h names them), fails unless PROGRAM is
# built for that class, machine and byte order; with ATTRIBUTES (a list), unless readelf -A shows
# each, and none of those written after a "!".
# Usage: cmake -DOBJDUMP=<objdump> -DPROGRAM=<file> -DPLATFORM=Linux|Windows [-DLINKAGE=static]
#              [-DREADELF=<readelf> -DELF=<class, machine, byte order> -DATTRIBUTES=<tag: value;!tag...>]
#              -P check_linked_libraries.cmake

if(PLATFORM STREQUAL "Windows")
    set(allowed "kernel32\\.dll|msvcrt\\.dll|ucrtbase\\.dll|api-ms-win-crt-[a-z0-9-]+\\.dll")
    set(entry_pattern "DLL Name: ([^\r\n]+)")
else()
    set(allowed "libc\\.so\\.[0-9]+")
    set(entry_pattern "NEEDED +([^\r\n]+)")
endif()

# A program built for another processor, word size or byte order than its platform's would not
# start there; nor would one that asks for a unit its processor lacks, as its build attributes tell.
if(ELF)
    execute_process(COMMAND "${READELF}" --file-header "${PROGRAM}" OUTPUT_VARIABLE header RESULT_VARIABLE result)
    string(REGEX MATCH "^(.*), (.*), (.*)$" _ "${ELF}")
    set(class "${CMAKE_MATCH_1}")
    set(machine "${CMAKE_MATCH_2}")
    set(byte_order "${CMAKE_MATCH_3}")
    if(NOT result EQUAL 0 OR NOT header MATCHES "\n +Class: +${class}\n"
       OR NOT header MATCHES "\n +Machine: +[^\n]*${machine}\n"
       OR NOT header MATCHES "\n +Data: +[^\n]*${byte_order}\n")
        message(FATAL_ERROR "${PROGRAM} is not an ELF program for ${ELF}:\n${header}")
    endif()
    message(STATUS "${PROGRAM} is built for ${ELF}")
endif()
if(ATTRIBUTES)
    execute_process(COMMAND "${READELF}" --arch-specific "${PROGRAM}" OUTPUT_VARIABLE attributes RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${READELF} --arch-specific ${PROGRAM} failed: ${result}")
    endif()
    foreach(expected IN LISTS ATTRIBUTES)
        if(expected MATCHES "^!(.*)$")
            if(attributes MATCHES "\n +${CMAKE_MATCH_1}:")
                message(FATAL_ERROR "${PROGRAM} has ${CMAKE_MATCH_1}, which its processor may lack:\n${attributes}")
            endif()
        elseif(NOT attributes MATCHES "\n +${expected}\n")
            message(FATAL_ERROR "${PROGRAM}'s build attributes lack ${expected}:\n${attributes}")
        endif()
    endforeach()
    message(STATUS "${PROGRAM}'s build attributes are as its processor needs: ${ATTRIBUTES}")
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
    if(NOT headers MATCHES "Program Header:.*\n +LOAD ")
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
