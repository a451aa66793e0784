# Installs one component of a build (one format's files, as cmake/install_layout.cmake lays them
# out) into the folder TREE, emptied first, with the install prefix PREFIX, the program stripped;
# then gives everything in it the modes the install rules give, whatever the umask made of the
# folders around them, and the release's time, whatever the source files' times were. The packing
# script of the format packs TREE as it lies.
# Usage: cmake -DBUILD=<build tree> -DCOMPONENT=<format> -DTREE=<folder> -DPREFIX=</usr or /folder>
#              -DEPOCH=<seconds> -P packaging/install.cmake

include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
p8_require_arguments(BUILD COMPONENT TREE PREFIX EPOCH)

file(REMOVE_RECURSE ${TREE})
file(MAKE_DIRECTORY ${TREE})
# Stripping rewrites p8.exe's header, dated SOURCE_DATE_EPOCH where it is set, else now.
p8_run(IN ${BUILD} COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${TREE} SOURCE_DATE_EPOCH=${EPOCH}
                           ${CMAKE_COMMAND} --install ${BUILD} --component ${COMPONENT} --prefix ${PREFIX} --strip)
p8_normalize_modes(${TREE})
p8_run(IN ${TREE} COMMAND find ${TREE} -exec touch --no-dereference --date=@${EPOCH} {} +)
