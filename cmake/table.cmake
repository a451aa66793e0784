# The project's tables (the platforms, what each artifact ships) are written as calls, a row a call:
# p8_table_row(<table> <key> <value>...) appends <key> to <table>_ROWS and sets <table>_<key>_<column>
# to each value in the order of the columns listed in <table>_COLUMNS, "-" read as empty. A
# function, so that each value arrives whole in ARGV<n>, its ";" kept.
function(p8_table_row table key)
    list(APPEND ${table}_ROWS ${key})
    set(${table}_ROWS "${${table}_ROWS}" PARENT_SCOPE)
    set(index 1)
    foreach(column IN LISTS ${table}_COLUMNS)
        math(EXPR index "${index} + 1")
        set(value "${ARGV${index}}")
        if(value STREQUAL "-")
            set(value "")
        endif()
        set(${table}_${key}_${column} "${value}" PARENT_SCOPE)
    endforeach()
endfunction()
