# `cmake --install` of the whole build under the prefix /usr into a staging folder (DESTDIR):
# exactly the files of installed_files.txt, the programs executable, the data files not.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DLIST=... -DSANE_BACKEND_DIR=... -P install_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/package_files.cmake)
set(stage "${WORK_DIR}/stage")
file(REMOVE_RECURSE "${stage}")
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${stage}
            ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
    RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(failed)
    message(FATAL_ERROR "cmake --install failed:\n${out}${err}")
endif()

qvx_expected_files("${LIST}" "${SANE_BACKEND_DIR}" expected)
qvx_staged_files("${stage}" actual)
qvx_compare_files("the installed files" "${expected}" "${actual}")

# if(IS_EXECUTABLE) needs a newer CMake than Debian 12's.
function(qvx_is_executable file out_var)
    execute_process(COMMAND test -x "${file}" RESULT_VARIABLE not_executable)
    if(not_executable)
        set(${out_var} FALSE PARENT_SCOPE)
    else()
        set(${out_var} TRUE PARENT_SCOPE)
    endif()
endfunction()
foreach(program qvxview qvxavicap qvxcam qvx-usbip-camera)
    qvx_is_executable("${stage}/usr/bin/${program}" executable)
    if(NOT executable)
        message(FATAL_ERROR "usr/bin/${program} is not executable")
    endif()
endforeach()
file(GLOB data_files "${stage}/usr/share/applications/*" "${stage}/usr/share/metainfo/*"
     "${stage}/usr/lib/udev/rules.d/*" "${stage}/usr/share/man/man1/*")
foreach(file IN LISTS data_files)
    qvx_is_executable("${file}" executable)
    if(executable)
        message(FATAL_ERROR "${file} is executable")
    endif()
endforeach()

# The rule grants the camera's own id and no other.
file(STRINGS "${stage}/usr/lib/udev/rules.d/60-qvx-camera.rules" rules REGEX "^SUBSYSTEM")
list(LENGTH rules count)
if(NOT count EQUAL 1 OR NOT rules MATCHES "ATTR\\{idProduct\\}==\"1004\"")
    message(FATAL_ERROR "the udev rule must grant 04b4:1004 alone, it has:\n${rules}")
endif()
# Each desktop entry names a program and an icon that are installed.
foreach(id org.qvx.qvxview org.qvx.qvxavicap)
    file(STRINGS "${stage}/usr/share/applications/${id}.desktop" exec REGEX "^Exec=")
    file(STRINGS "${stage}/usr/share/applications/${id}.desktop" icon REGEX "^Icon=")
    string(REGEX REPLACE "^Exec=([^ ]+).*" "\\1" exec "${exec}")
    string(REGEX REPLACE "^Icon=" "" icon "${icon}")
    if(NOT EXISTS "${stage}/usr/bin/${exec}" OR
       NOT EXISTS "${stage}/usr/share/icons/hicolor/scalable/apps/${icon}.svg")
        message(FATAL_ERROR "${id}.desktop: Exec=${exec} or Icon=${icon} is not installed")
    endif()
endforeach()
message(STATUS "installed as listed: ${stage}")
