# The launch table (tests/launch_table.py) as CTest tests: one named test a row, for each way of
# starting the program, and the root oracle's own cases (tests/root_oracle.py), one test a case.
# The drivers name their rows and cases themselves, so the tables are written once, in Python.
find_package(Python3 3.8 REQUIRED COMPONENTS Interpreter)

set(p8_tests_dir ${CMAKE_CURRENT_LIST_DIR}/../tests)
cmake_path(NORMAL_PATH p8_tests_dir)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${p8_tests_dir}/launch_table.py ${p8_tests_dir}/root_oracle.py)

# Sets OUT to the names the driver SCRIPT lists.
function(p8_list_cases script out)
    execute_process(COMMAND ${Python3_EXECUTABLE} ${p8_tests_dir}/${script} --list
                    OUTPUT_VARIABLE listed RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${script} --list failed: ${result}")
    endif()
    string(REGEX REPLACE "\n$" "" listed "${listed}")
    string(REPLACE "\n" ";" listed "${listed}")
    set(${out} ${listed} PARENT_SCOPE)
endfunction()

# p8_add_launch_table(PREFIX <name> [RUNTIME posix|windows] [KEEP_ENV <name>...]
#                     [FIXTURES <fixture>...] [ENVIRONMENT <NAME=value>...] COMMAND <prefix>... <program>)
# Adds the test <PREFIX>/<row> for each row, each starting the program with COMMAND.
function(p8_add_launch_table)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "PREFIX;RUNTIME" "KEEP_ENV;FIXTURES;ENVIRONMENT;COMMAND")
    if(NOT arg_RUNTIME)
        set(arg_RUNTIME posix)
    endif()
    set(options --runtime=${arg_RUNTIME})
    foreach(name IN LISTS arg_KEEP_ENV)
        list(APPEND options --keep-env=${name})
    endforeach()
    p8_list_cases(launch_table.py rows)
    foreach(row IN LISTS rows)
        set(test ${arg_PREFIX}/${row})
        add_test(NAME ${test} COMMAND ${Python3_EXECUTABLE} ${p8_tests_dir}/launch_table.py ${options} ${row}
                                      ${arg_COMMAND})
        # 77: the row needs what this machine lacks, and says so.
        set_tests_properties(${test} PROPERTIES SKIP_RETURN_CODE 77)
        if(arg_FIXTURES)
            set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED "${arg_FIXTURES}")
        endif()
        if(arg_ENVIRONMENT)
            set_tests_properties(${test} PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
        endif()
    endforeach()
endfunction()

# Adds the test <prefix>root_oracle/<class>/<case> for each of the oracle's own cases (Class.test_case).
function(p8_add_root_oracle prefix)
    p8_list_cases(root_oracle.py cases)
    foreach(case IN LISTS cases)
        string(REPLACE ".test_" "/" name ${case})
        add_test(NAME ${prefix}root_oracle/${name} COMMAND ${Python3_EXECUTABLE} ${p8_tests_dir}/root_oracle.py ${case})
    endforeach()
endfunction()

# Wine makes its prefix on first start, which takes seconds and prints notices: a test fixture,
# wine_prefix, makes a throwaway one in the build tree before the tests that need it, named
# <prefix>wine_prefix. Sets OUT to the environment that Wine is to be started with.
function(p8_add_wine_prefix prefix wine out)
    set(environment "WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix" "WINEDEBUG=-all")
    add_test(NAME ${prefix}wine_prefix COMMAND ${wine} wineboot --init)
    set_tests_properties(${prefix}wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix ENVIRONMENT "${environment}")
    set(${out} "${environment}" PARENT_SCOPE)
endfunction()
