# Unpacks each release artifact in DIST as a user would, with tar, unzip or dpkg-deb, into
# INTO/<artifact's file name>; for an RPM that folder is left empty, for rpm itself to install it
# into (rpm_root.cmake).
# Usage: cmake -DDIST=<dir> -DINTO=<dir> -DARTIFACTS=<file;...> -P unpack_release.cmake

file(REMOVE_RECURSE ${INTO})
foreach(artifact IN LISTS ARTIFACTS)
    cmake_path(GET artifact FILENAME name)
    set(into ${INTO}/${name})
    file(MAKE_DIRECTORY ${into})
    if(name MATCHES "\\.tar\\.gz$")
        set(command tar --extract --gzip --file ${DIST}/${name} --directory ${into})
    elseif(name MATCHES "\\.tar$")
        set(command tar --extract --file ${DIST}/${name} --directory ${into})
    elseif(name MATCHES "\\.zip$")
        set(command unzip -q ${DIST}/${name} -d ${into})
    elseif(name MATCHES "\\.rpm$")
        continue()
    else()
        set(command dpkg-deb --extract ${DIST}/${name} ${into})
    endif()
    execute_process(COMMAND ${command} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        list(JOIN command " " shown)
        message(FATAL_ERROR "${shown} failed: ${result}")
    endif()
endforeach()
