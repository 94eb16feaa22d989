# The English translation is complete: lupdate over the marked texts of the sources finds no
# text that the file lacks and none that the sources lost, and lrelease finds no unfinished
# entry. Runs on a copy; the file in the tree is left as it is.
#   cmake -DLUPDATE=... -DLRELEASE=... -DTS=... -DSOURCES_LIST=... -DOPTIONS=... -DWORK_DIR=...
#         -P translations_test.cmake
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY "${WORK_DIR}")
get_filename_component(name "${TS}" NAME)
set(copy "${WORK_DIR}/${name}")
file(COPY_FILE "${TS}" "${copy}")
execute_process(COMMAND ${LUPDATE} ${OPTIONS} @${SOURCES_LIST} -ts ${copy}
                RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(failed)
    message(FATAL_ERROR "lupdate failed:\n${out}${err}")
endif()
if(NOT out MATCHES "Found [0-9]+ source text\\(s\\) \\(0 new and [0-9]+ already existing\\)")
    message(FATAL_ERROR "texts of the sources are missing from ${TS} "
                        "(cmake --build BUILD --target update_translations adds them):\n${out}")
endif()
if(out MATCHES "obsolete")
    message(FATAL_ERROR "${TS} holds texts that the sources no longer have:\n${out}")
endif()
execute_process(COMMAND ${LRELEASE} ${copy} -qm ${WORK_DIR}/check.qm
                RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(failed OR NOT out MATCHES "\\(([0-9]+) finished and 0 unfinished\\)")
    message(FATAL_ERROR "${TS} has unfinished translations:\n${out}${err}")
endif()
if(out MATCHES "Ignored [0-9]+ untranslated")
    message(FATAL_ERROR "${TS} has untranslated texts:\n${out}")
endif()
message(STATUS "${out}")
