# Unpacks each release artifact in DIST as a user would, with tar, unzip and dpkg-deb, into
# INTO/tarball, INTO/deb and INTO/zip.
# Usage: cmake -DDIST=<dir> -DINTO=<dir> -DARTIFACTS=<tarball;deb;zip> -P unpack_release.cmake

list(GET ARTIFACTS 0 tarball)
list(GET ARTIFACTS 1 deb)
list(GET ARTIFACTS 2 zip)
file(REMOVE_RECURSE ${INTO})
file(MAKE_DIRECTORY ${INTO}/tarball ${INTO}/zip)
foreach(command IN ITEMS "tar;--extract;--gzip;--file;${DIST}/${tarball};--directory;${INTO}/tarball"
                         "unzip;-q;${DIST}/${zip};-d;${INTO}/zip"
                         "dpkg-deb;--extract;${DIST}/${deb};${INTO}/deb")
    execute_process(COMMAND ${command} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        list(JOIN command " " shown)
        message(FATAL_ERROR "${shown} failed: ${result}")
    endif()
endforeach()
