# The time a release records wherever a time is recorded: SOURCE_DATE_EPOCH where the caller has
# set it (https://reproducible-builds.org/specs/source-date-epoch/), otherwise the time of the last
# commit, so that every build of one commit records the same time.
function(p8_source_date_epoch out)
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
        set(epoch "$ENV{SOURCE_DATE_EPOCH}")
    else()
        find_package(Git QUIET)
        if(GIT_FOUND)
            execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                            OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                            RESULT_VARIABLE result ERROR_QUIET)
        endif()
        if(NOT GIT_FOUND OR NOT result EQUAL 0)
            message(FATAL_ERROR "A release records the time of the last commit: build it from a git clone, "
                                "or set SOURCE_DATE_EPOCH")
        endif()
    endif()
    if(NOT epoch MATCHES "^[0-9]+$")
        message(FATAL_ERROR "SOURCE_DATE_EPOCH must be seconds since 1970, not '${epoch}'")
    endif()
    set(${out} ${epoch} PARENT_SCOPE)
endfunction()
