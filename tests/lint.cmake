# Registers clang-format, clang-tidy and cppcheck checks of every C and C++ source, flake8 and black
# checks of every Python source, and a check of the documents' tables of platforms, as tests.
# clang-tidy and cppcheck read the compile commands, so the build must export them.
if(NOT CMAKE_EXPORT_COMPILE_COMMANDS)
    message(FATAL_ERROR "Linting reads the compile commands: configure with CMAKE_EXPORT_COMPILE_COMMANDS=ON")
endif()

find_program(clang_format_program NAMES clang-format clang-format-14 REQUIRED)
find_program(clang_tidy_program NAMES clang-tidy clang-tidy-14 REQUIRED)
find_program(cppcheck_program cppcheck REQUIRED)

set(linted_sources "")
foreach(target IN ITEMS p8 hardening_probe)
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

# The start-up benchmark's floors are built only for the benchmark, but are formatted all the same.
add_test(NAME lint/clang_format
    COMMAND ${clang_format_program} --dry-run --Werror ${linted_sources} ${PROJECT_SOURCE_DIR}/bench/c_floor.c
            ${PROJECT_SOURCE_DIR}/bench/kernel_floor.c)
# One test a translation unit, so that they run in parallel.
foreach(source IN LISTS translation_units)
    cmake_path(GET source FILENAME name)
    add_test(NAME lint/clang_tidy/${name} COMMAND ${clang_tidy_program} -p ${CMAKE_BINARY_DIR} --quiet ${source})
endforeach()
add_test(NAME lint/cppcheck
    COMMAND ${cppcheck_program} --project=${CMAKE_BINARY_DIR}/compile_commands.json
            --enable=warning,style,performance,portability --library=posix --inline-suppr
            --error-exitcode=1 --quiet --suppress=missingIncludeSystem --suppress=unmatchedSuppression
            "--file-filter=${PROJECT_SOURCE_DIR}/*")

# The test drivers, the release check and the benchmark: flake8 for faults and style, black for one
# layout (both read their settings from the files at the top of the source tree).
find_program(flake8_program NAMES flake8 REQUIRED)
find_program(black_program NAMES black REQUIRED)
set(python_sources
    ${PROJECT_SOURCE_DIR}/tests/launch_table.py
    ${PROJECT_SOURCE_DIR}/tests/root_oracle.py
    ${PROJECT_SOURCE_DIR}/tests/check_release.py
    ${PROJECT_SOURCE_DIR}/tests/check_signing.py
    ${PROJECT_SOURCE_DIR}/tests/check_image.py
    ${PROJECT_SOURCE_DIR}/tests/run_image.py
    ${PROJECT_SOURCE_DIR}/tests/check_platform_tables.py
    ${PROJECT_SOURCE_DIR}/tests/check_bom.py
    ${PROJECT_SOURCE_DIR}/packaging/bom.py
    ${PROJECT_SOURCE_DIR}/packaging/buildinfo.py
    ${PROJECT_SOURCE_DIR}/bench/startup.py)
add_test(NAME lint/flake8 COMMAND ${flake8_program} ${python_sources} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
add_test(NAME lint/black COMMAND ${black_program} --check --diff --quiet ${python_sources}
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})

# The documents' tables of platforms against the platform table, which configure writes out for it.
include(${PROJECT_SOURCE_DIR}/cmake/platforms.cmake)
p8_write_platforms(${CMAKE_BINARY_DIR}/platforms.json)
add_test(NAME lint/documented_platforms
    COMMAND ${P8_PYTHON} ${PROJECT_SOURCE_DIR}/tests/check_platform_tables.py ${CMAKE_BINARY_DIR}/platforms.json
            ${PROJECT_SOURCE_DIR})
