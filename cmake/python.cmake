# P8_PYTHON: the Python interpreter the tests and the release's bill of materials start, as it names
# itself. The python3 first on PATH may be a version manager's shim (pyenv's), which runs shell
# scripts at every start to find the interpreter: the tests start Python hundreds of times.
find_package(Python3 3.8 REQUIRED COMPONENTS Interpreter)
if(NOT P8_PYTHON)
    execute_process(COMMAND ${Python3_EXECUTABLE} -c "import sys; print(sys.executable)"
                    OUTPUT_VARIABLE python OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
    if(NOT result EQUAL 0 OR NOT EXISTS "${python}")
        message(FATAL_ERROR "${Python3_EXECUTABLE} cannot name the interpreter it starts")
    endif()
    set(P8_PYTHON "${python}" CACHE FILEPATH "The Python interpreter the tests start")
endif()
