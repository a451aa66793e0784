# Packs a tarball, the artifact ARTIFACT of the release's manifest, from its installed tree: its one
# folder, packed as every archive of the release is (p8_pack_tar).
# Usage: cmake -DMANIFEST=<manifest.json> -DARTIFACT=<file name> -P packaging/tarball.cmake

include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
p8_require_arguments(MANIFEST ARTIFACT)
p8_read_manifest(${MANIFEST} ${ARTIFACT})
set(EPOCH ${RELEASE_epoch})

cmake_path(GET ARTIFACT_output PARENT_PATH output_dir)
file(MAKE_DIRECTORY ${output_dir})
p8_pack_tar(IN ${ARTIFACT_tree} OUTPUT ${ARTIFACT_output} GZIP ENTRIES ${ARTIFACT_root})
message(STATUS "Packed ${ARTIFACT_output}")
