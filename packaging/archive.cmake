# Packs the folder STAGE/FOLDER into a .tar.gz or a .zip that records nothing of the machine, the
# user or the moment of the build: entries in name order, owned by 0/0 with no user or group names,
# each dated EPOCH, with the permissions install gave them and no write permission beyond the owner.
# CPack's TGZ and ZIP generators (CMake 3.25) record the builder's user and group and take entries
# in the order the file system lists them; GNU tar and Info-ZIP's zip can be told otherwise.
# Usage: cmake -DSTAGE=<dir> -DFOLDER=<name> -DFORMAT=tar.gz|zip -DOUTPUT=<file> -DEPOCH=<seconds>
#              -P packaging/archive.cmake

include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
p8_require_arguments(STAGE FOLDER FORMAT OUTPUT EPOCH)

function(run)
    p8_run(IN ${STAGE} COMMAND ${ARGN})
endfunction()

# The modes install gave files, and 755 for every folder, the top one too, which install made
# with whatever the umask allowed.
run(chmod -R u+rwX,go+rX,go-w ${STAGE}/${FOLDER})

file(REMOVE ${OUTPUT})
cmake_path(GET OUTPUT PARENT_PATH output_dir)
file(MAKE_DIRECTORY ${output_dir})
if(FORMAT STREQUAL "tar.gz")
    find_program(tar_program NAMES gtar tar REQUIRED)
    find_program(gzip_program gzip REQUIRED)
    execute_process(COMMAND ${tar_program} --version OUTPUT_VARIABLE tar_version)
    if(NOT tar_version MATCHES "GNU tar")
        message(FATAL_ERROR "Packing the tarball needs GNU tar, for --sort, --owner and --mtime")
    endif()
    execute_process(
        COMMAND ${tar_program} --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner
                --mtime=@${EPOCH} --mode=go-w --file=- ${FOLDER}
        COMMAND ${gzip_program} -9 -n
        WORKING_DIRECTORY ${STAGE}
        OUTPUT_FILE ${OUTPUT}
        RESULTS_VARIABLE results)
    if(NOT results STREQUAL "0;0")
        message(FATAL_ERROR "tar | gzip failed: ${results}")
    endif()
elseif(FORMAT STREQUAL "zip")
    find_program(zip_program zip REQUIRED)
    find_program(touch_program touch REQUIRED)
    # A zip entry records its time as a local date and time: set the files' times, then let zip
    # read them in UTC. -X leaves out the extra fields that would record the user and group.
    file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE ${STAGE} ${STAGE}/${FOLDER}/*)
    list(SORT entries)
    run(${touch_program} --no-dereference --date=@${EPOCH} ${entries})
    run(${CMAKE_COMMAND} -E env TZ=UTC0 ${zip_program} -X -D -9 -q ${OUTPUT} ${entries})
else()
    message(FATAL_ERROR "FORMAT is tar.gz or zip, not '${FORMAT}'")
endif()
message(STATUS "Packed ${OUTPUT}")
