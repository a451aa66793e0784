# Packs the RPM package of the static p8 from the folder STAGE, as installed for the tarball, with
# rpmbuild itself: a build recipe written here into WORK (p8.rpmbuild) says where each file goes,
# and that rpmbuild is to add nothing of its own (no dependencies read from the program, no
# stripping, no debug package, no build-id links) and to record nothing of the build: its time is
# EPOCH, its host a fixed name, and every entry is owned by root, dated EPOCH, with the modes set here.
# Usage: cmake -DSTAGE=<folder holding p8, p8.1, README.md, LICENSE, THIRD-PARTY-NOTICES>
#              -DARCHITECTURE=<rpm arch: x86_64|aarch64|armv7hl|i686|ppc64le|s390x>
#              -DVERSION=<version> -DCHANGELOG=<CHANGELOG.md> -DOUTPUT=<file.rpm>
#              -DEPOCH=<seconds> -DWORK=<scratch folder, emptied> -P packaging/rpm.cmake

include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
p8_require_arguments(STAGE ARCHITECTURE VERSION CHANGELOG OUTPUT EPOCH WORK)

# rpmbuild with its own settings only: a HOME of its own leaves the builder's ~/.rpmmacros out.
function(run)
    p8_run(IN ${WORK} COMMAND ${CMAKE_COMMAND} -E env HOME=${WORK} SOURCE_DATE_EPOCH=${EPOCH} ${ARGN})
endfunction()

find_program(rpmbuild_program rpmbuild REQUIRED)
find_program(gzip_program gzip REQUIRED)

# The files as the package holds them, in the folder rpmbuild builds in: copies, dated now, which
# rpmbuild dates EPOCH as it does every later time; the man page compressed with gzip -9 -n, which
# keeps the name and time of the uncompressed file out.
file(REMOVE_RECURSE ${WORK})
set(files ${WORK}/files)
file(MAKE_DIRECTORY ${files})
foreach(name IN ITEMS p8 p8.1 README.md LICENSE THIRD-PARTY-NOTICES)
    if(NOT EXISTS ${STAGE}/${name})
        message(FATAL_ERROR "${STAGE} has no ${name} to pack")
    endif()
    file(COPY_FILE ${STAGE}/${name} ${files}/${name})
endforeach()
run(${gzip_program} -9 -n ${files}/p8.1)

# The change log: this version's entry of CHANGELOG.md, whose "- " items are already the form
# rpm's change log takes, dated with the release.
string(REGEX REPLACE "\\+.*" "" released_version "${VERSION}")
file(READ ${CHANGELOG} changes)
string(FIND "${changes}" "\n## ${released_version} " entry_start)
if(entry_start EQUAL -1)
    message(FATAL_ERROR "${CHANGELOG} has no entry ## ${released_version} (<date>)")
endif()
string(SUBSTRING "${changes}" ${entry_start} -1 entry)
string(REGEX REPLACE "^\n## [^\n]*\n" "" entry "${entry}")
string(FIND "${entry}" "\n## " entry_end)
string(SUBSTRING "${entry}" 0 ${entry_end} entry)
string(STRIP "${entry}" entry)
set(ENV{SOURCE_DATE_EPOCH} ${EPOCH})
string(TIMESTAMP changelog_date "%a %b %d %Y" UTC)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/package_metadata.cmake)
set(maintainer "${P8_MAINTAINER}")
# rpm's summary starts with a capital.
string(SUBSTRING "${P8_SUMMARY}" 0 1 initial)
string(SUBSTRING "${P8_SUMMARY}" 1 -1 rest)
string(TOUPPER "${initial}" initial)
set(summary "${initial}${rest}")

file(CONFIGURE OUTPUT ${WORK}/p8.rpmbuild @ONLY CONTENT [[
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
# The documents in /usr/share/doc/p8 and /usr/share/licenses/p8, as RPM distributions set it:
# rpm's own default, which Debian's rpm keeps, adds the version.
%global _docdir_fmt %{NAME}

Name: p8
Version: @VERSION@
Release: 1
Summary: @summary@
License: MIT
Group: Productivity/Scientific/Math
Packager: @maintainer@
# The program is static: it needs nothing, whatever rpmbuild would read from it.
AutoReqProv: no

%description
@P8_DESCRIPTION@

%install
install -D -m 0755 p8 %{buildroot}%{_bindir}/p8
install -D -m 0644 p8.1.gz %{buildroot}%{_mandir}/man1/p8.1.gz

%files
%defattr(0644,root,root,0755)
%attr(0755,root,root) %{_bindir}/p8
%{_mandir}/man1/p8.1.gz
%doc README.md
%license LICENSE THIRD-PARTY-NOTICES

%changelog
* @changelog_date@ @maintainer@ - @VERSION@-1
@entry@
]])

# rpmbuild's folders and scripts all in WORK, the package written to rpms/ under its own name.
set(name p8-${VERSION}-1.${ARCHITECTURE}.rpm)
run(${rpmbuild_program} -bb --quiet --target ${ARCHITECTURE}
    --define "_topdir ${WORK}/top" --define "_tmppath ${WORK}" --define "_builddir ${files}"
    --define "_rpmdir ${WORK}/rpms"
    --define "_build_name_fmt %%{NAME}-%%{VERSION}-%%{RELEASE}.%%{ARCH}.rpm"
    ${WORK}/p8.rpmbuild)
if(NOT EXISTS ${WORK}/rpms/${name})
    message(FATAL_ERROR "rpmbuild made no ${WORK}/rpms/${name}")
endif()
cmake_path(GET OUTPUT PARENT_PATH output_dir)
file(MAKE_DIRECTORY ${output_dir})
file(COPY_FILE ${WORK}/rpms/${name} ${OUTPUT})
message(STATUS "Packed ${OUTPUT}")
