# Packs the Debian package from ROOT (DEBIAN_DIR/debian/p8), the files as install laid them out, with Debian's
# own tools: dpkg-shlibdeps works out what the program needs of the C library, dpkg-gencontrol
# writes the control file (Installed-Size by Debian's rule, whatever the file system), and
# dpkg-deb builds the package, owned by root, its entries sorted and dated SOURCE_DATE_EPOCH.
# For a foreign architecture, LIBC6 names its libc6 package, unpacked with its control files
# (p8_unpack_libc6), whose symbols file dpkg-shlibdeps reads; the build machine's own is installed.
# Usage: cmake -DROOT=<dir> -DDEBIAN_DIR=<dir holding debian/> -DARCHITECTURE=<debian arch>
#              -DVERSION=<version> -DOUTPUT=<file.deb> -DEPOCH=<seconds> [-DLIBC6=<dir>] -P packaging/deb.cmake

include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
p8_require_arguments(ROOT DEBIAN_DIR ARCHITECTURE VERSION OUTPUT EPOCH)

function(run)
    p8_run(IN ${DEBIAN_DIR}
           COMMAND ${CMAKE_COMMAND} -E env DEB_HOST_ARCH=${ARCHITECTURE} SOURCE_DATE_EPOCH=${EPOCH} ${ARGN})
endfunction()

# The modes install gave, whatever the umask that made the folders around them.
run(chmod -R u+rwX,go+rX,go-w ${ROOT})

file(REMOVE_RECURSE ${ROOT}/DEBIAN ${DEBIAN_DIR}/debian/substvars)
file(MAKE_DIRECTORY ${ROOT}/DEBIAN)
set(libc6_option "")
if(LIBC6)
    set(libc6_option -S${LIBC6})
endif()
run(dpkg-shlibdeps -Tdebian/substvars ${libc6_option} ${ROOT}/usr/bin/p8)
run(dpkg-gencontrol -pp8 -v${VERSION} -Tdebian/substvars -P${ROOT})

# md5sums, as dpkg-deb leaves them to the packager: each file's, in name order.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${ROOT} ${ROOT}/*)
list(FILTER files EXCLUDE REGEX "^DEBIAN/")
list(SORT files)
set(sums "")
foreach(name IN LISTS files)
    file(MD5 ${ROOT}/${name} sum)
    string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE ${ROOT}/DEBIAN/md5sums "${sums}")
run(chmod -R u+rwX,go+rX,go-w ${ROOT}/DEBIAN)

cmake_path(GET OUTPUT PARENT_PATH output_dir)
file(MAKE_DIRECTORY ${output_dir})
# Every entry dated with the release, whatever dpkg-deb makes of SOURCE_DATE_EPOCH.
run(find ${ROOT} -exec touch --no-dereference --date=@${EPOCH} {} +)
run(dpkg-deb --root-owner-group -Zxz --build ${ROOT} ${OUTPUT})
