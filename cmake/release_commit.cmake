# The release's facts from git, checked before anything is built. Each failure is one message that
# names its cause, with git's own words where git failed.

# Runs git in the source tree; sets OUT to what it printed, or stops with git's reason.
function(p8_git out)
    find_package(Git QUIET)
    if(NOT GIT_FOUND)
        message(FATAL_ERROR "A release is made from a git clone, and git is not installed (Debian: git)")
    endif()
    execute_process(COMMAND ${GIT_EXECUTABLE} ${ARGN}
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE output ERROR_VARIABLE error RESULT_VARIABLE result
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0)
        list(JOIN ARGN " " command)
        set(fix "")
        if(error MATCHES "dubious ownership")
            set(fix " To trust this clone, owned by another user: git config --global --add safe.directory ${PROJECT_SOURCE_DIR}")
        endif()
        string(REPLACE "\n" " " error "${error}")
        message(FATAL_ERROR "git ${command} failed in ${PROJECT_SOURCE_DIR}: ${error}${fix}")
    endif()
    set(${out} "${output}" PARENT_SCOPE)
endfunction()

# The time a release records wherever a time is recorded: SOURCE_DATE_EPOCH where the caller has
# set it (https://reproducible-builds.org/specs/source-date-epoch/), otherwise the time of the last
# commit, so that every build of one commit records the same time.
function(p8_source_date_epoch out)
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
        set(epoch "$ENV{SOURCE_DATE_EPOCH}")
    else()
        p8_git(epoch log -1 --format=%ct)
    endif()
    if(NOT epoch MATCHES "^[0-9]+$")
        message(FATAL_ERROR "SOURCE_DATE_EPOCH must be seconds since 1970, not '${epoch}'")
    endif()
    set(${out} ${epoch} PARENT_SCOPE)
endfunction()

# Stops unless the commit may be released as VERSION: no tracked file changed (unless
# ALLOW_CHANGES), and no tag v* on the commit that names another version.
function(p8_check_release_commit version allow_changes)
    p8_git(changed status --porcelain --untracked-files=no)
    if(changed AND NOT allow_changes)
        string(REGEX REPLACE "\n.*" "" first "${changed}")
        string(STRIP "${first}" first)
        message(FATAL_ERROR "The release refuses a tree with uncommitted changes to tracked files "
                            "(${first} ...): commit them, or configure with -DP8_RELEASE_DIRTY=ON for a "
                            "trial release versioned ${version}+dirty")
    endif()
    p8_git(tags tag --points-at HEAD --list "v*")
    string(REPLACE "\n" ";" tags "${tags}")
    foreach(tag IN LISTS tags)
        if(NOT tag STREQUAL "v${version}")
            message(FATAL_ERROR "The commit is tagged ${tag}, but CMakeLists.txt says version ${version}: "
                                "set project(p8 VERSION ...) to the tag's version, or move the tag")
        endif()
    endforeach()
endfunction()
