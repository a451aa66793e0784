# The release's tests, each artifact as a user receives it: unpacked with the usual tools, its
# program run through the launch table under its platform's emulator and its headers read for its
# machine, what it loads and how it is hardened, and its entries, their owners, permissions and
# times checked against the release's manifest and the source. Included by cmake/release.cmake,
# whose variables name the artifacts.
find_program(lintian_program lintian REQUIRED)
find_program(rpmlint_program rpmlint REQUIRED)
find_program(sha256sum_program sha256sum REQUIRED)
find_program(minisign_program minisign REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/launch_table.cmake)

set(unpacked ${CMAKE_BINARY_DIR}/unpacked)
add_test(NAME release/unpack
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest_file} -DINTO=${unpacked} -P ${CMAKE_CURRENT_LIST_DIR}/unpack_release.cmake)
set_tests_properties(release/unpack PROPERTIES FIXTURES_SETUP unpacked_release)

add_test(NAME release/checksums COMMAND ${sha256sum_program} --check --strict ${checksums} WORKING_DIRECTORY ${dist_dir})
add_test(NAME release/contents COMMAND ${P8_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/check_release.py ${manifest_file})

# The container image: its layout, platforms, configurations and files against the manifest and the
# tarballs; then the image of this machine's platform run by podman, skipped where podman cannot run
# containers.
add_test(NAME release/${image_file}/contents
    COMMAND ${P8_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/check_image.py ${manifest_file})
add_test(NAME release/${image_file}/run
    COMMAND ${P8_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/run_image.py ${dist_dir}/${image_file})
set_tests_properties(release/${image_file}/run PROPERTIES SKIP_RETURN_CODE 77)

# The bill of materials, by the CycloneDX project's validator and against what the release holds.
find_program(node_program node REQUIRED)
add_test(NAME release/${bom_file}
    COMMAND ${P8_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/check_bom.py ${manifest_file}
            ${node_program} ${CMAKE_CURRENT_LIST_DIR}/cyclonedx/validate.mjs --prefix ${P8_CYCLONEDX_DIR})

# Signing, with throwaway keys made for the test; and the release's own signature, where it has one.
add_test(NAME release/signing
    COMMAND ${P8_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/check_signing.py ${dist_dir} ${P8_VERSION}
            ${PROJECT_SOURCE_DIR}/packaging/sign.sh ${P8_SIGNING_KEY})
set_tests_properties(release/signing PROPERTIES SKIP_RETURN_CODE 77)

foreach(file IN LISTS P8_RELEASE_ARTIFACTS)
    set(format ${P8_ARTIFACT_FORMAT_${file}})
    if(format MATCHES "^(oci|bom)$")  # checked above
        continue()
    endif()
    p8_read_build(${P8_ARTIFACT_BUILD_${file}} target)
    set(prefix release/${file})
    set(root ${unpacked}/${file})
    set(program ${root}/${P8_ARTIFACT_PROGRAM_${file}})
    set(table_options FIXTURES unpacked_release)
    set(linkage dynamic)
    if(format MATCHES "^(tarball|rpm)$")
        set(linkage static)
    endif()

    if(format STREQUAL "deb")
        add_test(NAME ${prefix}/lintian COMMAND ${lintian_program} --fail-on error,warning ${dist_dir}/${file})
    elseif(format STREQUAL "rpm")
        # rpmlint, then installed by rpm into an empty root of its own, verified, its program run
        # through the launch table, and removed.
        add_test(NAME ${prefix}/rpmlint
            COMMAND ${rpmlint_program} --strict -c ${PROJECT_SOURCE_DIR}/packaging/rpmlint.toml ${dist_dir}/${file})
        foreach(mode IN ITEMS install verify remove)
            add_test(NAME ${prefix}/${mode}
                COMMAND ${CMAKE_COMMAND} -DMODE=${mode} -DROOT=${root} -DPACKAGE=${dist_dir}/${file}
                        -P ${CMAKE_CURRENT_LIST_DIR}/rpm_root.cmake)
        endforeach()
        set_tests_properties(${prefix}/install PROPERTIES FIXTURES_REQUIRED unpacked_release FIXTURES_SETUP ${file})
        set_tests_properties(${prefix}/verify PROPERTIES FIXTURES_REQUIRED ${file})
        set_tests_properties(${prefix}/remove PROPERTIES FIXTURES_CLEANUP ${file})
        set(table_options FIXTURES ${file})
    endif()

    # Each platform's own binutils read its programs' headers.
    find_program(objdump_${target_NAME} ${target_TRIPLET}-objdump REQUIRED)
    find_program(readelf_${target_NAME} ${target_TRIPLET}-readelf REQUIRED)
    set(tools -DOBJDUMP=${objdump_${target_NAME}} -DREADELF=${readelf_${target_NAME}})
    set(platform Linux)
    if(target_SYSTEM STREQUAL "windows")
        set(platform Windows)
        list(GET target_EMULATOR 0 wine)
        find_program(wine_program ${wine} REQUIRED)
        p8_add_wine_prefix("${prefix}/" ${wine_program} wine_environment)
        set(table_options RUNTIME windows KEEP_ENV WINEPREFIX WINEDEBUG FIXTURES "unpacked_release;wine_prefix"
                          ENVIRONMENT ${wine_environment})
    endif()
    p8_add_launch_table(PREFIX ${prefix}/end_to_end ${table_options} COMMAND ${target_EMULATOR} ${program})
    foreach(processor IN LISTS target_MORE_EMULATORS)
        p8_add_launch_table(PREFIX ${prefix}/end_to_end_on_${processor} ${table_options}
                            COMMAND ${target_EMULATOR_${processor}} ${program})
    endforeach()
    # The RPM's program is the tarball's, whose headers are read there.
    if(format STREQUAL "rpm")
        continue()
    endif()
    add_test(NAME ${prefix}/linked_libraries
        COMMAND ${CMAKE_COMMAND} ${tools} -DPROGRAM=${program} -DPLATFORM=${platform} -DLINKAGE=${linkage}
                "-DELF=${target_ELF}" "-DATTRIBUTES=${target_ATTRIBUTES}"
                -P ${CMAKE_CURRENT_LIST_DIR}/check_linked_libraries.cmake)
    add_test(NAME ${prefix}/hardening
        COMMAND ${CMAKE_COMMAND} ${tools} -DPROGRAM=${program} -DPLATFORM=${platform} -DLINKAGE=${linkage}
                -P ${CMAKE_CURRENT_LIST_DIR}/check_hardening.cmake)
    set_tests_properties(${prefix}/linked_libraries ${prefix}/hardening PROPERTIES FIXTURES_REQUIRED unpacked_release)
endforeach()
