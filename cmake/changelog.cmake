# Reads this version's entry of CHANGELOG.md, "## <version> (<date>)" and the "- " items under it up
# to the next entry: sets <prefix>_DATE to its date and <prefix>_ITEMS to its items as written, or
# stops, saying what to add. The man page's date, the Debian package's change log and the RPM's are
# made from it. Works in a project and in a cmake -P script alike.
function(p8_changelog_entry changelog version prefix)
    file(READ ${changelog} changes)
    string(FIND "${changes}" "\n## ${version} (" start)
    if(start EQUAL -1 OR NOT changes MATCHES "\n## ${version} \\(([0-9]+-[0-9]+-[0-9]+)\\)\n")
        message(FATAL_ERROR "${changelog} has no entry '## ${version} (YYYY-MM-DD)' for the version "
                            "project() names: add it, or set the version")
    endif()
    set(${prefix}_DATE ${CMAKE_MATCH_1} PARENT_SCOPE)
    string(SUBSTRING "${changes}" ${start} -1 entry)
    string(REGEX REPLACE "^\n## [^\n]*\n" "" entry "${entry}")
    string(FIND "${entry}" "\n## " end)
    string(SUBSTRING "${entry}" 0 ${end} entry)
    string(STRIP "${entry}" entry)
    set(${prefix}_ITEMS "${entry}" PARENT_SCOPE)
endfunction()
