# Packs a Debian package, the artifact ARTIFACT of the release's manifest, from its installed tree
# with Debian's own tools: dpkg-shlibdeps works out what the program needs of the C library,
# dpkg-gencontrol writes the control file from the fields the build wrote in debian/
# (Installed-Size by Debian's rule, whatever the file system), and dpkg-deb builds the package,
# owned by root, its entries sorted and dated with the release. For a foreign architecture, the
# manifest names its libc6 package, unpacked with its control files (p8_unpack_libc6), whose symbols
# file dpkg-shlibdeps reads; the build machine's own is installed.
# Usage: cmake -DMANIFEST=<manifest.json> -DARTIFACT=<file name> -P packaging/deb.cmake

include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
p8_require_arguments(MANIFEST ARTIFACT)
p8_read_manifest(${MANIFEST} ${ARTIFACT})
string(JSON architecture GET "${ARTIFACT_platform}" debian)
set(root ${ARTIFACT_tree})

function(run)
    p8_run(IN ${ARTIFACT_build_dir}
           COMMAND ${CMAKE_COMMAND} -E env DEB_HOST_ARCH=${architecture} SOURCE_DATE_EPOCH=${RELEASE_epoch} ${ARGN})
endfunction()

file(REMOVE_RECURSE ${root}/DEBIAN ${ARTIFACT_build_dir}/debian/substvars)
file(MAKE_DIRECTORY ${root}/DEBIAN)
set(libc6_option "")
if(ARTIFACT_libc6)
    set(libc6_option -S${ARTIFACT_libc6})
endif()
run(dpkg-shlibdeps -Tdebian/substvars ${libc6_option} ${root}/${ARTIFACT_program})
run(dpkg-gencontrol -pp8 -v${RELEASE_version} -Tdebian/substvars -P${root})

# md5sums, as dpkg-deb leaves them to the packager: each file's, in name order.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
list(FILTER files EXCLUDE REGEX "^DEBIAN/")
list(SORT files)
set(sums "")
foreach(name IN LISTS files)
    file(MD5 ${root}/${name} sum)
    string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE ${root}/DEBIAN/md5sums "${sums}")
p8_normalize_modes(${root}/DEBIAN)

cmake_path(GET ARTIFACT_output PARENT_PATH output_dir)
file(MAKE_DIRECTORY ${output_dir})
# Every entry dated with the release, whatever dpkg-deb makes of SOURCE_DATE_EPOCH.
run(find ${root} -exec touch --no-dereference --date=@${RELEASE_epoch} {} +)
run(dpkg-deb --root-owner-group -Zxz --build ${root} ${ARTIFACT_output})
