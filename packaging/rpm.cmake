# Packs an RPM, the artifact ARTIFACT of the release's manifest, from its installed tree, with
# rpmbuild itself: a build recipe written here (p8.rpmbuild) copies the tree as it lies, lists its
# files as the manifest does, and says that rpmbuild is to add nothing of its own (no dependencies
# read from the program, no stripping, no debug package, no build-id links) and to record nothing of
# the build: its time is the release's, its host a fixed name, and every entry is owned by root,
# dated with the release, with the modes install gave it.
# Usage: cmake -DMANIFEST=<manifest.json> -DARTIFACT=<file name> -P packaging/rpm.cmake

include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/changelog.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/package_metadata.cmake)
p8_require_arguments(MANIFEST ARTIFACT)
p8_read_manifest(${MANIFEST} ${ARTIFACT})
string(JSON architecture GET "${ARTIFACT_platform}" rpm)
find_program(rpmbuild_program rpmbuild REQUIRED)

# rpmbuild works in a scratch folder of its own, outside the build tree, whose path may hold a space:
# rpmbuild starts the recipe's scripts from its temporary folder without quoting it.
execute_process(COMMAND mktemp -d -t p8-rpm.XXXXXX OUTPUT_VARIABLE work OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR work MATCHES "[ \t]")
    message(FATAL_ERROR "rpmbuild needs a scratch folder whose path has no space, not '${work}': set TMPDIR")
endif()

# rpmbuild with its own settings only: a HOME of its own leaves the builder's ~/.rpmmacros out.
function(run)
    p8_run(IN ${work} COMMAND ${CMAKE_COMMAND} -E env HOME=${work} SOURCE_DATE_EPOCH=${RELEASE_epoch} ${ARGN})
endfunction()

# The files, each as rpm lists it: licences as such, and the folders named after the package as its
# own; rpm marks documents by where they lie.
set(files "")
set(folders "")
foreach(path IN LISTS ARTIFACT_files)
    set(flag "")
    if(path MATCHES "^usr/share/licenses/")
        set(flag "%license ")
    endif()
    string(APPEND files "${flag}/${path}\n")
    cmake_path(GET path PARENT_PATH folder)
    if(folder MATCHES "/p8$" AND NOT folder IN_LIST folders)
        list(APPEND folders ${folder})
        string(APPEND files "%dir /${folder}\n")
    endif()
endforeach()

# The change log: this version's entry of CHANGELOG.md, whose "- " items are already the form rpm's
# change log takes, dated with the release. rpm's summary starts with a capital.
string(REGEX REPLACE "\\+.*" "" released_version "${RELEASE_version}")
p8_changelog_entry(${RELEASE_source_dir}/CHANGELOG.md ${released_version} changes)
set(ENV{SOURCE_DATE_EPOCH} ${RELEASE_epoch})
string(TIMESTAMP changelog_date "%a %b %d %Y" UTC)
string(SUBSTRING "${P8_SUMMARY}" 0 1 initial)
string(SUBSTRING "${P8_SUMMARY}" 1 -1 rest)
string(TOUPPER "${initial}" initial)
set(summary "${initial}${rest}")

file(CONFIGURE OUTPUT ${work}/p8.rpmbuild @ONLY CONTENT [[
# Nothing added to the files as they are: no stripping or compressing, no debug package.
%global __os_install_post %{nil}
%global __arch_install_post %{nil}
%global debug_package %{nil}
%global _build_id_links none
# Nothing of the build recorded: its time is SOURCE_DATE_EPOCH, as is any later file time; its
# host a fixed name; the payload compressed by one fixed method.
%global use_source_date_epoch_as_buildtime 1
%global clamp_mtime_to_source_date_epoch 1
%global _buildhost reproducible
%global _binary_payload w9.xzdio

Name: p8
Version: @RELEASE_version@
Release: 1
Summary: @summary@
License: MIT
Group: Productivity/Scientific/Math
Packager: @P8_MAINTAINER@
# The program is static: it needs nothing, whatever rpmbuild would read from it.
AutoReqProv: no

%description
@P8_DESCRIPTION@

%install
cp -a "@ARTIFACT_tree@/." "%{buildroot}/"

%files
%defattr(-,root,root,-)
@files@
%changelog
* @changelog_date@ @P8_MAINTAINER@ - @RELEASE_version@-1
@changes_ITEMS@
]])

# rpmbuild's folders and scripts all in the scratch folder, the package written under its name.
run(${rpmbuild_program} -bb --quiet --target ${architecture}
    --define "_topdir ${work}/top" --define "_tmppath ${work}" --define "_builddir ${work}"
    --define "_rpmdir ${work}/rpms" --define "_build_name_fmt ${ARTIFACT}"
    ${work}/p8.rpmbuild)
cmake_path(GET ARTIFACT_output PARENT_PATH output_dir)
file(MAKE_DIRECTORY ${output_dir})
file(COPY_FILE ${work}/rpms/${ARTIFACT} ${ARTIFACT_output})
file(REMOVE_RECURSE ${work})
message(STATUS "Packed ${ARTIFACT_output}")
