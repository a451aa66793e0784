# What the packing scripts (cmake -P pack_*.cmake) share: their inputs come as -D variables, and the
# tools they run must not fail unnoticed.

# Stops, naming the script, unless each variable named is given and not empty.
function(p8_require_arguments)
    cmake_path(GET CMAKE_SCRIPT_MODE_FILE FILENAME script)
    foreach(argument IN LISTS ARGN)
        if(NOT DEFINED ${argument} OR "${${argument}}" STREQUAL "")
            message(FATAL_ERROR "${script} needs -D${argument}=...")
        endif()
    endforeach()
endfunction()

# p8_run(IN <folder> [QUIET] COMMAND <command>...): runs the command (or pipe) in the folder, its
# standard output left out with QUIET, and stops with the command if any part of it fails.
function(p8_run)
    cmake_parse_arguments(PARSE_ARGV 0 arg "QUIET" "IN" "COMMAND")
    set(quiet "")
    if(arg_QUIET)
        set(quiet OUTPUT_QUIET)
    endif()
    execute_process(COMMAND ${arg_COMMAND} WORKING_DIRECTORY ${arg_IN} RESULTS_VARIABLE results ${quiet})
    foreach(result IN LISTS results)
        if(NOT result EQUAL 0)
            list(JOIN arg_COMMAND " " command)
            message(FATAL_ERROR "${command} failed: ${results}")
        endif()
    endforeach()
endfunction()
