# Gathers the release artifacts in DIST, with SHA256SUMS over them in the form sha256sum --check
# reads, and nothing else.
# Usage: cmake -DDIST=<dir> -DARTIFACTS=<file;...> -P packaging/gather.cmake

file(REMOVE_RECURSE ${DIST})
file(MAKE_DIRECTORY ${DIST})
set(names "")
foreach(artifact IN LISTS ARTIFACTS)
    if(NOT EXISTS ${artifact})
        message(FATAL_ERROR "The release build made no ${artifact}")
    endif()
    file(COPY ${artifact} DESTINATION ${DIST})
    cmake_path(GET artifact FILENAME name)
    list(APPEND names ${name})
endforeach()
list(SORT names)
set(sums "")
foreach(name IN LISTS names)
    file(SHA256 ${DIST}/${name} sum)
    string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE ${DIST}/SHA256SUMS "${sums}")
message(STATUS "The release is in ${DIST}:\n${sums}")
