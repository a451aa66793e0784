# The version is written once, in project(p8 VERSION ...). Everything that names it takes it from
# there: P8_VERSION, with the suffix a trial release gives it (+dirty). CHANGELOG.md must have its
# entry, "## <version> (<date>)": P8_CHANGELOG_DATE and P8_CHANGELOG_ITEMS.
set(P8_VERSION "${PROJECT_VERSION}${P8_VERSION_SUFFIX}")

include(${CMAKE_CURRENT_LIST_DIR}/changelog.cmake)
p8_changelog_entry(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_VERSION} P8_CHANGELOG)

# The man page's date: the release's, passed down as P8_SOURCE_DATE_EPOCH; else SOURCE_DATE_EPOCH;
# else the date of the version's change log entry.
if(DEFINED P8_SOURCE_DATE_EPOCH)
    set(ENV{SOURCE_DATE_EPOCH} ${P8_SOURCE_DATE_EPOCH})  # which string(TIMESTAMP) reads
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    string(TIMESTAMP P8_MAN_DATE "%Y-%m-%d" UTC)
else()
    set(P8_MAN_DATE ${P8_CHANGELOG_DATE})
endif()
configure_file(${PROJECT_SOURCE_DIR}/man/p8.1.in ${PROJECT_BINARY_DIR}/p8.1 @ONLY)
