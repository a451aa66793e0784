# The launch table (tests/launch_table.py) as CTest tests: one named test a row, for each way of
# starting the program, and the root oracle's own cases (tests/root_oracle.py), one test a case.
# The drivers name their rows and cases themselves, so the tables are written once, in Python.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/python.cmake)

set(p8_tests_dir ${CMAKE_CURRENT_LIST_DIR})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${p8_tests_dir}/launch_table.py ${p8_tests_dir}/root_oracle.py)

# The comma-decimal locale some rows start the program in, made here in the build tree with
# localedef, so that the system need not have it: only the locale sources of Debian's locales
# package. Where it cannot be made, those rows are skipped, and say so here as well as when run.
set(p8_locale_path ${CMAKE_BINARY_DIR}/locale)
if(NOT EXISTS ${p8_locale_path}/de_DE.UTF-8/LC_NUMERIC)
    find_program(localedef_program localedef)
    set(locale_error "localedef not found")
    if(localedef_program)
        file(MAKE_DIRECTORY ${p8_locale_path})
        # Exit status 1 is for warnings: the locale was made all the same.
        execute_process(COMMAND ${localedef_program} -i de_DE -f UTF-8 ${p8_locale_path}/de_DE.UTF-8
                        RESULT_VARIABLE result ERROR_VARIABLE locale_error OUTPUT_QUIET)
        string(STRIP "${locale_error}" locale_error)
        if(NOT locale_error)
            set(locale_error "localedef failed: ${result}")
        endif()
    endif()
    if(NOT EXISTS ${p8_locale_path}/de_DE.UTF-8/LC_NUMERIC)
        message(STATUS "Skipping the rows in the comma-decimal locale: cannot make de_DE.UTF-8 "
                       "(${locale_error}); it needs the locale sources of Debian's locales package "
                       "(sudo tools/install-deps dev)")
    endif()
endif()

foreach(device IN ITEMS /dev/full /dev/zero)
    if(NOT EXISTS ${device})
        message(STATUS "Skipping the rows that need ${device}: this machine has none")
    endif()
endforeach()

# Sets OUT to the names the driver SCRIPT lists.
function(p8_list_cases script out)
    execute_process(COMMAND ${P8_PYTHON} ${p8_tests_dir}/${script} --list
                    OUTPUT_VARIABLE listed RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${script} --list failed: ${result}")
    endif()
    string(REGEX REPLACE "\n$" "" listed "${listed}")
    string(REPLACE "\n" ";" listed "${listed}")
    set(${out} ${listed} PARENT_SCOPE)
endfunction()

# p8_add_launch_table(PREFIX <name> [RUNTIME posix|windows] [KEEP_ENV <name>...] [USER_NAMESPACE]
#                     [FIXTURES <fixture>...] [ENVIRONMENT <NAME=value>...] COMMAND <prefix>... <program>)
# Adds the test <PREFIX>/<row> for each row, each starting the program with COMMAND. USER_NAMESPACE:
# COMMAND is unshare --map-root-user ..., and the rows skip where that is refused.
function(p8_add_launch_table)
    cmake_parse_arguments(PARSE_ARGV 0 arg "USER_NAMESPACE" "PREFIX;RUNTIME" "KEEP_ENV;FIXTURES;ENVIRONMENT;COMMAND")
    if(NOT arg_RUNTIME)
        set(arg_RUNTIME posix)
    endif()
    set(options --runtime=${arg_RUNTIME} --locale-path=${p8_locale_path})
    if(arg_USER_NAMESPACE)
        list(APPEND options --user-namespace)
    endif()
    foreach(name IN LISTS arg_KEEP_ENV)
        list(APPEND options --keep-env=${name})
    endforeach()
    p8_list_cases(launch_table.py rows)
    foreach(row IN LISTS rows)
        set(test ${arg_PREFIX}/${row})
        add_test(NAME ${test} COMMAND ${P8_PYTHON} ${p8_tests_dir}/launch_table.py ${options} ${row}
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
        add_test(NAME ${prefix}root_oracle/${name} COMMAND ${P8_PYTHON} ${p8_tests_dir}/root_oracle.py ${case})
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
