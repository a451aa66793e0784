# Registers format, clang-tidy and cppcheck checks of every C++ source as tests. clang-tidy and
# cppcheck read the compile commands, so the build must export them.
if(NOT CMAKE_EXPORT_COMPILE_COMMANDS)
    message(FATAL_ERROR "Linting reads the compile commands: configure with CMAKE_EXPORT_COMPILE_COMMANDS=ON")
endif()

find_program(clang_format_program NAMES clang-format clang-format-14 REQUIRED)
find_program(clang_tidy_program NAMES clang-tidy clang-tidy-14 REQUIRED)
find_program(cppcheck_program cppcheck REQUIRED)

set(linted_sources "")
foreach(target IN ITEMS p8 p8_test_support end_to_end_test root_oracle_test hardening_probe)
    if(NOT TARGET ${target})
        message(FATAL_ERROR "Linting needs the test targets: configure with BUILD_TESTING=ON")
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}")
        list(APPEND linted_sources "${source}")
    endforeach()
endforeach()
set(translation_units "${linted_sources}")
list(FILTER translation_units INCLUDE REGEX "\\.cpp$")

# The start-up benchmark's C floor is built only for the benchmark, but is formatted all the same.
add_test(NAME lint/clang_format
    COMMAND ${clang_format_program} --dry-run --Werror ${linted_sources} ${PROJECT_SOURCE_DIR}/bench/c_floor.c)
# One test a translation unit, so that they run in parallel.
foreach(source IN LISTS translation_units)
    cmake_path(GET source FILENAME name)
    add_test(NAME lint/clang_tidy/${name} COMMAND ${clang_tidy_program} -p ${CMAKE_BINARY_DIR} --quiet ${source})
endforeach()
add_test(NAME lint/cppcheck
    COMMAND ${cppcheck_program} --project=${CMAKE_BINARY_DIR}/compile_commands.json
            --enable=warning,style,performance,portability --library=googletest --library=posix --inline-suppr
            --error-exitcode=1 --quiet --suppress=missingIncludeSystem --suppress=unmatchedSuppression
            "--file-filter=${PROJECT_SOURCE_DIR}/*")
