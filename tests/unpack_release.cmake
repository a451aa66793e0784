# Unpacks each artifact of the release's manifest from its dist folder as a user would, with tar,
# unzip or dpkg-deb, into INTO/<artifact's file name>; for an RPM that folder is left empty, for rpm
# itself to install it into (rpm_root.cmake).
# Usage: cmake -DMANIFEST=<manifest.json> -DINTO=<dir> -P unpack_release.cmake

include(${CMAKE_CURRENT_LIST_DIR}/../packaging/common.cmake)
p8_require_arguments(MANIFEST INTO)
file(READ ${MANIFEST} manifest)
p8_json_members("${manifest}" RELEASE)

file(REMOVE_RECURSE ${INTO})
foreach(artifact IN LISTS RELEASE_artifacts)
    string(JSON name GET "${artifact}" file)
    string(JSON format GET "${artifact}" format)
    set(into ${INTO}/${name})
    set(file ${RELEASE_dist}/${name})
    file(MAKE_DIRECTORY ${into})
    if(format STREQUAL "tarball")
        p8_run(IN ${into} COMMAND tar --extract --gzip --file ${file} --directory ${into})
    elseif(format STREQUAL "oci")
        p8_run(IN ${into} COMMAND tar --extract --file ${file} --directory ${into})
    elseif(format STREQUAL "zip")
        p8_run(IN ${into} COMMAND unzip -q ${file} -d ${into})
    elseif(format STREQUAL "deb")
        p8_run(IN ${into} COMMAND dpkg-deb --extract ${file} ${into})
    endif()
endforeach()
