# Packs a zip, the artifact ARTIFACT of the release's manifest, from its installed tree: its one
# folder, with Info-ZIP's zip, as CPack's ZIP generator (CMake 3.25) takes entries in the order the
# file system lists them. Entries in name order, each dated with the release, with the permissions
# install gave them and no extra fields, which would record the builder's user and group (-X).
# Usage: cmake -DMANIFEST=<manifest.json> -DARTIFACT=<file name> -P packaging/zip.cmake

include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
p8_require_arguments(MANIFEST ARTIFACT)
p8_read_manifest(${MANIFEST} ${ARTIFACT})
find_program(zip_program zip REQUIRED)

file(REMOVE ${ARTIFACT_output})
cmake_path(GET ARTIFACT_output PARENT_PATH output_dir)
file(MAKE_DIRECTORY ${output_dir})
# A zip entry records its time as a local date and time: zip reads the files' times, which the
# install dated with the release, in UTC.
file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE ${ARTIFACT_tree} ${ARTIFACT_tree}/*)
list(SORT entries)
p8_run(IN ${ARTIFACT_tree} COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0 ${zip_program} -X -D -9 -q ${ARTIFACT_output}
                                   ${entries})
message(STATUS "Packed ${ARTIFACT_output}")
