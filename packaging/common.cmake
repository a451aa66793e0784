# What the packing scripts share: the release's manifest they read, the tools they run, which must
# not fail unnoticed, and the steps every format takes to record nothing of the machine, the user or
# the moment of the build.
if(CMAKE_SCRIPT_MODE_FILE)
    cmake_minimum_required(VERSION 3.25)  # the policies of today's CMake, for the scripts
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/json.cmake)

# Stops, naming the script, unless each variable named is given and not empty.
function(p8_require_arguments)
    cmake_path(GET CMAKE_SCRIPT_MODE_FILE FILENAME script)
    foreach(argument IN LISTS ARGN)
        if(NOT DEFINED ${argument} OR "${${argument}}" STREQUAL "")
            message(FATAL_ERROR "${script} needs -D${argument}=...")
        endif()
    endforeach()
endfunction()

# p8_run(IN <folder> [QUIET] COMMAND <command>... [OUTPUT_FILE <file>] [COMMAND <command>...]...):
# runs the command, or the pipe, in the folder, its standard output left out with QUIET, and stops
# with the command if any part of it fails.
function(p8_run in folder)
    set(quiet "")
    set(command ${ARGN})
    if(ARGV2 STREQUAL "QUIET")
        set(quiet OUTPUT_QUIET)
        list(POP_FRONT command)
    endif()
    execute_process(${command} WORKING_DIRECTORY ${folder} RESULTS_VARIABLE results ${quiet})
    foreach(result IN LISTS results)
        if(NOT result EQUAL 0)
            list(JOIN command " " shown)
            message(FATAL_ERROR "${shown} failed: ${results}")
        endif()
    endforeach()
endfunction()

# Reads the release's manifest (cmake/release.cmake writes it) into RELEASE_<member> for its own
# members, and into ARTIFACT_<member> for those of the artifact named FILE: strings and numbers as
# they are, lists of strings as lists, objects as JSON text.
macro(p8_read_manifest manifest file)
    file(READ ${manifest} p8_manifest)
    p8_json_members("${p8_manifest}" RELEASE)
    string(JSON p8_manifest_count LENGTH "${p8_manifest}" artifacts)
    math(EXPR p8_manifest_last "${p8_manifest_count} - 1")
    set(p8_manifest_found FALSE)
    foreach(p8_manifest_index RANGE ${p8_manifest_last})
        string(JSON p8_manifest_name GET "${p8_manifest}" artifacts ${p8_manifest_index} file)
        if(p8_manifest_name STREQUAL "${file}")
            string(JSON p8_manifest_artifact GET "${p8_manifest}" artifacts ${p8_manifest_index})
            p8_json_members("${p8_manifest_artifact}" ARTIFACT)
            set(p8_manifest_found TRUE)
        endif()
    endforeach()
    if(NOT p8_manifest_found)
        message(FATAL_ERROR "${manifest} names no artifact ${file}")
    endif()
endmacro()

# Gives every file and folder below FOLDER, FOLDER too, the modes the install rules give them, 644
# for files and 755 for programs and folders: whatever made them, under whatever umask, added
# nothing and took nothing away that a package records.
function(p8_normalize_modes folder)
    p8_run(IN ${folder} COMMAND chmod -R u+rwX,go+rX,go-w ${folder})
endfunction()

# p8_pack_tar(IN <folder> OUTPUT <file> [GZIP] ENTRIES <entry>...): packs the entries of FOLDER, in
# name order, owned by 0/0 with no user or group names, each dated EPOCH (the caller's variable), as
# an archive that records nothing of the build, compressed with gzip -9 -n (which keeps out a name
# and a time) where asked. CPack's TGZ generator (CMake 3.25) records the builder's user and group
# and takes entries in the order the file system lists them; GNU tar can be told otherwise.
function(p8_pack_tar)
    cmake_parse_arguments(PARSE_ARGV 0 arg "GZIP" "IN;OUTPUT" "ENTRIES")
    find_program(tar_program NAMES gtar tar REQUIRED)
    execute_process(COMMAND ${tar_program} --version OUTPUT_VARIABLE tar_version)
    if(NOT tar_version MATCHES "GNU tar")
        message(FATAL_ERROR "Packing ${arg_OUTPUT} needs GNU tar, for --sort, --owner and --mtime")
    endif()
    p8_normalize_modes(${arg_IN})
    set(tar ${tar_program} --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner
            --mtime=@${EPOCH} --file=- ${arg_ENTRIES})
    if(arg_GZIP)
        find_program(gzip_program gzip REQUIRED)
        p8_run(IN ${arg_IN} COMMAND ${tar} COMMAND ${gzip_program} -9 -n OUTPUT_FILE ${arg_OUTPUT})
    else()
        p8_run(IN ${arg_IN} COMMAND ${tar} OUTPUT_FILE ${arg_OUTPUT})
    endif()
endfunction()

# Sets OUT to the command that runs buildah with a storage and settings of its own in WORK, so that
# the user's images and the system's container configuration are neither touched nor read: the vfs
# driver, which works on any file system and without privileges; storage.conf and containers.conf
# standing in for the system's and the user's, the latter moving the lock files of the network
# configuration, which buildah takes even though nothing here runs, out of /etc/cni; XDG_DATA_HOME
# for a user's blob digest cache, and TMPDIR for the copies buildah makes while it commits and
# pushes. buildah 1.28 keeps one thing outside it when run as root: containers/image's cache of
# blob digests, /var/lib/containers/cache, which it has no option to move; it only speeds up copies
# and never reaches an image.
function(p8_buildah work out)
    find_program(buildah_program buildah REQUIRED)
    file(REMOVE_RECURSE ${work})
    file(MAKE_DIRECTORY ${work}/tmp)
    file(WRITE ${work}/storage.conf
         "[storage]\ndriver = \"vfs\"\ngraphroot = \"${work}/storage\"\nrunroot = \"${work}/run\"\n")
    file(WRITE ${work}/containers.conf "[network]\nnetwork_config_dir = \"${work}/network\"\n")
    set(${out} ${CMAKE_COMMAND} -E env CONTAINERS_STORAGE_CONF=${work}/storage.conf
               CONTAINERS_CONF=${work}/containers.conf XDG_DATA_HOME=${work}/data TMPDIR=${work}/tmp
               ${buildah_program} PARENT_SCOPE)
endfunction()
