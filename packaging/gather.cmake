# Gathers the release's artifacts, as its manifest names them, in its dist folder, emptied first,
# with the checksum file over them in the form sha256sum --check reads, and nothing else. Stops if
# any artifact is missing: a release is whole or is not made.
# Usage: cmake -DMANIFEST=<manifest.json> -P packaging/gather.cmake

include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
p8_require_arguments(MANIFEST)
file(READ ${MANIFEST} manifest)
p8_json_members("${manifest}" RELEASE)

file(REMOVE_RECURSE ${RELEASE_dist})
file(MAKE_DIRECTORY ${RELEASE_dist})
set(names "")
foreach(artifact IN LISTS RELEASE_artifacts)
    string(JSON name GET "${artifact}" file)
    string(JSON output GET "${artifact}" output)
    if(NOT EXISTS ${output})
        message(FATAL_ERROR "The release build made no ${output}")
    endif()
    file(COPY_FILE ${output} ${RELEASE_dist}/${name})
    list(APPEND names ${name})
endforeach()
list(SORT names)
set(sums "")
foreach(name IN LISTS names)
    file(SHA256 ${RELEASE_dist}/${name} sum)
    string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE ${RELEASE_dist}/${RELEASE_checksums} "${sums}")
message(STATUS "The release is in ${RELEASE_dist}:\n${sums}")
