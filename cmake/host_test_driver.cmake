# For builds whose programs do not run here as they are: a cross build, whose programs run through
# an emulator, and the release, which builds nothing itself.

# The end-to-end driver runs on the build machine: build it with the build machine's own compiler
# from this source, in a nested build. Sets OUT to the driver's path.
function(p8_add_host_test_driver out)
    include(ExternalProject)
    set(host_build_dir ${CMAKE_BINARY_DIR}/host-test-driver)
    ExternalProject_Add(host_test_driver
        SOURCE_DIR ${PROJECT_SOURCE_DIR}
        BINARY_DIR ${host_build_dir}
        CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
        BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target end_to_end_test
        BUILD_BYPRODUCTS ${host_build_dir}/tests/end_to_end_test
        INSTALL_COMMAND ""
        BUILD_ALWAYS TRUE)
    set(${out} ${host_build_dir}/tests/end_to_end_test PARENT_SCOPE)
endfunction()

# Wine makes its prefix on first start, which takes seconds and prints notices: a test fixture,
# wine_prefix, makes a throwaway one in the build tree before the tests that need it. Sets OUT to
# the environment that Wine is to be started with.
function(p8_add_wine_prefix wine out)
    set(environment "WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix" "WINEDEBUG=-all")
    add_test(NAME wine_prefix COMMAND ${wine} wineboot --init)
    set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix ENVIRONMENT "${environment}")
    set(${out} "${environment}" PARENT_SCOPE)
endfunction()
