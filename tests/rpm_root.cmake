# Installs, verifies or removes p8's RPM package in the empty folder ROOT with rpm itself, as a user
# of an RPM distribution would, but in a root of its own:
#   install  rpm -i, whatever the package's architecture (its program may be for another processor)
#   verify   rpm -V p8: every file as the package says, so rpm prints nothing
#   remove   rpm -e p8, then ROOT must hold nothing but rpm's database, in var/lib/rpm, and the
#            empty folders rpm made to hold the package's files (usr/bin, usr/share/man/man1, ...):
#            those belong to the system (an RPM distribution's filesystem package), not to p8,
#            which owns only its files and its two document folders.
# Usage: cmake -DMODE=install|verify|remove -DROOT=<empty folder> -DPACKAGE=<file.rpm> -P rpm_root.cmake

cmake_minimum_required(VERSION 3.20)  # for if(... IN_LIST ...)

foreach(argument IN ITEMS MODE ROOT PACKAGE)
    if(NOT DEFINED ${argument})
        message(FATAL_ERROR "rpm_root.cmake needs -D${argument}=...")
    endif()
endforeach()

find_program(rpm_program rpm REQUIRED)
# The database where RPM distributions keep it, in ROOT, rather than where Debian's rpm keeps it,
# the caller's ~/.rpmdb. Debian's rpm also warns on every install and removal that packages are
# for alien; its own option --force-debian says that this one is meant.
set(rpm ${rpm_program} --root ${ROOT} --dbpath /var/lib/rpm)
execute_process(COMMAND ${rpm_program} --help OUTPUT_VARIABLE rpm_help)
if(rpm_help MATCHES "--force-debian")
    list(APPEND rpm --force-debian)
endif()

function(run what)
    execute_process(COMMAND ${rpm} ${ARGN} OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
    if(NOT result EQUAL 0 OR NOT output STREQUAL "")
        list(JOIN ARGN " " command)
        message(FATAL_ERROR "${what} in ${ROOT} failed: rpm ${command} exited with ${result}, saying:\n${output}")
    endif()
endfunction()

if(MODE STREQUAL "install")
    file(GLOB entries ${ROOT}/*)
    if(entries)
        message(FATAL_ERROR "Installing ${PACKAGE} needs an empty root, and ${ROOT} holds ${entries}")
    endif()
    file(MAKE_DIRECTORY ${ROOT})
    # The package may be for another processor than this machine's, its program run by an emulator.
    run("Installing ${PACKAGE}" -i --ignorearch ${PACKAGE})
elseif(MODE STREQUAL "verify")
    run("Verifying p8" -V p8)
elseif(MODE STREQUAL "remove")
    run("Removing p8" -e p8)
    # What may stay: rpm's database, and the folders above it and above the package's entries that
    # are not the package's own.
    execute_process(COMMAND ${rpm_program} -qpl ${PACKAGE} OUTPUT_VARIABLE listed RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "rpm -qpl ${PACKAGE} failed: ${result}")
    endif()
    string(REGEX REPLACE "\n$" "" listed "${listed}")
    string(REPLACE "\n" ";" listed "${listed}")
    set(folders /var/lib/rpm)
    foreach(path IN LISTS listed)
        cmake_path(GET path PARENT_PATH folder)
        list(APPEND folders ${folder})
    endforeach()
    set(allowed "")
    foreach(folder IN LISTS folders)
        while(NOT folder STREQUAL "/" AND NOT folder IN_LIST listed)
            list(APPEND allowed ${folder})
            cmake_path(GET folder PARENT_PATH folder)
        endwhile()
    endforeach()
    file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE ${ROOT} ${ROOT}/*)
    set(unexpected "")
    foreach(entry IN LISTS left)
        if(NOT entry MATCHES "^var/lib/rpm/" AND NOT (IS_DIRECTORY ${ROOT}/${entry} AND "/${entry}" IN_LIST allowed))
            list(APPEND unexpected "/${entry}")
        endif()
    endforeach()
    if(unexpected)
        list(SORT unexpected)
        list(JOIN unexpected "\n  " unexpected)
        message(FATAL_ERROR "rpm -e p8 left in ${ROOT} what is neither rpm's database nor a folder "
                            "above the package's files:\n  ${unexpected}")
    endif()
else()
    message(FATAL_ERROR "MODE is install, verify or remove, not '${MODE}'")
endif()
message(STATUS "${MODE}: p8 in ${ROOT}, from ${PACKAGE}")
