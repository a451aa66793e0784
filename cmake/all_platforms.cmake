# Every build of every platform in cmake/platforms.cmake, each a build of its own from this source
# with cmake/toolchain.cmake, warnings as errors, and its whole test suite run through its emulator.
# Their tests run from here as <build>/<test>, e.g. aarch64-linux-musl/end_to_end/no_arguments; the
# root oracle's own cases, which build nothing, run once, here.
include(ExternalProject)
include(${CMAKE_CURRENT_LIST_DIR}/platforms.cmake)
include(${PROJECT_SOURCE_DIR}/tests/launch_table.cmake)
p8_add_root_oracle("")

set(subdirs "")
foreach(build IN LISTS P8_BUILDS)
    ExternalProject_Add(${build}
        SOURCE_DIR ${PROJECT_SOURCE_DIR}
        BINARY_DIR ${CMAKE_BINARY_DIR}/${build}
        CMAKE_ARGS --toolchain ${CMAKE_CURRENT_LIST_DIR}/toolchain.cmake -DP8_BUILD=${build}
                   -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
                   -DP8_ROOT_ORACLE=OFF -DP8_PYTHON=${P8_PYTHON}
        INSTALL_COMMAND ""
        BUILD_ALWAYS TRUE)
    string(APPEND subdirs "subdirs(\"${CMAKE_BINARY_DIR}/${build}\")\n")
endforeach()

# The builds configure when they are built, so their tests are known only then: ctest reads them
# from their own build trees.
file(WRITE ${CMAKE_BINARY_DIR}/all_platforms_tests.cmake "${subdirs}")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/all_platforms_tests.cmake)
