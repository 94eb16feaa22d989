# Runs one validator over files and fails on the first complaint; skips where it is missing.
#   cmake -DTOOL=desktop-file-validate|appstreamcli -DPACKAGE=... -DFILES=a;b -P validate_test.cmake
cmake_minimum_required(VERSION 3.25)
find_program(tool ${TOOL})
if(NOT tool)
    message("SKIP: ${TOOL} is not installed (Debian package ${PACKAGE}; tools/dev/setup.sh installs it)")
    return()
endif()
foreach(file IN LISTS FILES)
    if(TOOL STREQUAL "appstreamcli")
        # --no-net: the test run has no network; the URLs are not checked.
        set(command ${tool} validate --no-net --pedantic ${file})
    else()
        set(command ${tool} ${file})
    endif()
    execute_process(COMMAND ${command} RESULT_VARIABLE failed OUTPUT_VARIABLE out
                    ERROR_VARIABLE err)
    # desktop-file-validate exits 0 on hints and warnings too; only silence is clean.
    if(failed OR (TOOL STREQUAL "desktop-file-validate" AND NOT "${out}${err}" STREQUAL ""))
        message(FATAL_ERROR "${TOOL} ${file}:\n${out}${err}")
    endif()
    message(STATUS "${file}: ${out}")
endforeach()
