# The Debian package as cpack makes it: the installed files with Debian's changes (manual pages
# compressed, the changelog and copyright in place of the licence text), the conffiles, the
# library dependencies dpkg-shlibdeps found, and lintian without an error.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DLIST=... -DSANE_BACKEND_DIR=... -DCPACK=...
#         -P debian_package_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/package_files.cmake)
foreach(tool dpkg-deb dpkg-shlibdeps lintian)
    find_program(have_${tool} ${tool})
    if(NOT have_${tool})
        message("SKIP: ${tool} is not installed (tools/dev/setup.sh installs dpkg-dev and lintian)")
        return()
    endif()
endforeach()

set(out "${WORK_DIR}/deb")
file(REMOVE_RECURSE "${out}")
execute_process(COMMAND ${CPACK} -G DEB -B ${out} --config ${BUILD_DIR}/CPackConfig.cmake
                RESULT_VARIABLE failed OUTPUT_VARIABLE cpack_out ERROR_VARIABLE cpack_err)
file(GLOB deb "${out}/qvx_*.deb")
if(failed OR NOT deb)
    message(FATAL_ERROR "cpack -G DEB failed:\n${cpack_out}${cpack_err}")
endif()

# The package's files against the installed list.
set(extracted "${out}/root")
execute_process(COMMAND dpkg-deb -x ${deb} ${extracted} RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "dpkg-deb -x ${deb} failed")
endif()
qvx_expected_files("${LIST}" "${SANE_BACKEND_DIR}" installed)
set(expected)
foreach(file IN LISTS installed)
    if(file MATCHES "^usr/share/man/")
        list(APPEND expected "${file}.gz")
    elseif(file STREQUAL "usr/share/doc/qvx/COPYING")
        list(APPEND expected usr/share/doc/qvx/copyright usr/share/doc/qvx/changelog.gz)
    else()
        list(APPEND expected "${file}")
    endif()
endforeach()
list(SORT expected)
qvx_staged_files("${extracted}" actual)
qvx_compare_files("the package's files" "${expected}" "${actual}")

execute_process(COMMAND dpkg-deb --field ${deb} Depends Conffiles OUTPUT_VARIABLE fields)
execute_process(COMMAND dpkg-deb --info ${deb} conffiles OUTPUT_VARIABLE conffiles)
if(NOT conffiles STREQUAL "/etc/sane.d/dll.d/qvx\n/etc/sane.d/qvx.conf\n")
    message(FATAL_ERROR "the conffiles are not the files under /etc:\n${conffiles}")
endif()
foreach(library libqt6widgets6 libusb-1.0-0 libavformat libpulse0 libcups2)
    if(NOT fields MATCHES "${library}")
        message(FATAL_ERROR "Depends lacks ${library}:\n${fields}")
    endif()
endforeach()

execute_process(COMMAND lintian --fail-on error --no-tag-display-limit ${deb}
                RESULT_VARIABLE failed OUTPUT_VARIABLE lintian_out ERROR_VARIABLE lintian_err)
message("${lintian_out}")
if(failed)
    message(FATAL_ERROR "lintian reports errors:\n${lintian_out}${lintian_err}")
endif()
message(STATUS "${deb}: as listed, lintian without errors")
