# Install rules shared by the programs; each program's own CMakeLists calls them.
#
#   qvx_install_program(TARGET MAN_PAGE)
#       the program into bin/ and its manual page (section 1, @PROJECT_VERSION@ filled in) into
#       share/man/man1/.
#   qvx_install_desktop_entry(ID DESKTOP METAINFO SVG ICON_STYLE)
#       the desktop entry ID.desktop into share/applications/, the AppStream metainfo into
#       share/metainfo/, and the icon ID into the hicolor theme: the SVG as the scalable one and
#       PNG files of QVX_ICON_SIZES drawn by the skin generator (kind icon, ICON_STYLE plain or
#       record) from the same shapes.
#
# Everything goes into the component `qvx` (the SANE backend and the TWAIN data source have
# components of their own). The desktop entries and metainfo files are collected in the global
# property QVX_DESKTOP_FILES and QVX_METAINFO_FILES (as installed), for the tests that validate
# them.

set(QVX_RELEASE_DATE "2026-12-18")
set(QVX_ICON_SIZES 16 22 24 32 48 64 128 256)

function(qvx_install_program target man_page)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT qvx)
    get_filename_component(name ${man_page} NAME)
    set(configured ${CMAKE_CURRENT_BINARY_DIR}/${name})
    configure_file(${man_page} ${configured} @ONLY)
    install(FILES ${configured} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT qvx)
endfunction()

function(qvx_install_desktop_entry)
    cmake_parse_arguments(PARSE_ARGV 0 ENTRY "" "ID;DESKTOP;METAINFO;SVG;ICON_STYLE" "")
    foreach(field ID DESKTOP METAINFO SVG ICON_STYLE)
        if(NOT ENTRY_${field})
            message(FATAL_ERROR "qvx_install_desktop_entry: ${field} is required")
        endif()
    endforeach()
    set(id ${ENTRY_ID})
    set(out ${CMAKE_CURRENT_BINARY_DIR}/desktop)

    configure_file(${ENTRY_DESKTOP} ${out}/${id}.desktop COPYONLY)
    configure_file(${ENTRY_METAINFO} ${out}/${id}.metainfo.xml @ONLY)
    install(FILES ${out}/${id}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
            COMPONENT qvx)
    install(FILES ${out}/${id}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
            COMPONENT qvx)
    set_property(GLOBAL APPEND PROPERTY QVX_DESKTOP_FILES ${out}/${id}.desktop)
    set_property(GLOBAL APPEND PROPERTY QVX_METAINFO_FILES ${out}/${id}.metainfo.xml)

    # The icon sizes, one skin table row each, drawn by the skin generator.
    set(table "# ${id}: the icon at every size of the hicolor theme\n")
    set(pngs)
    foreach(size IN LISTS QVX_ICON_SIZES)
        string(APPEND table "${id}-${size}|QVX|icon|${ENTRY_ICON_STYLE}|${size}|${size}\n")
        list(APPEND pngs ${out}/icons/${id}-${size}.png)
    endforeach()
    file(CONFIGURE OUTPUT ${out}/icon_table.txt CONTENT "${table}" @ONLY)
    add_custom_command(
        OUTPUT ${pngs}
        COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
                TSAN_OPTIONS=report_bugs=0 $<TARGET_FILE:qvx_skingen> ${out}/icon_table.txt
                ${out}/icons
        DEPENDS qvx_skingen ${out}/icon_table.txt
        COMMENT "Drawing the icon ${id}"
        VERBATIM)
    add_custom_target(${id}_icons ALL DEPENDS ${pngs})
    foreach(size IN LISTS QVX_ICON_SIZES)
        install(FILES ${out}/icons/${id}-${size}.png
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
                RENAME ${id}.png COMPONENT qvx)
    endforeach()
    install(FILES ${ENTRY_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
            RENAME ${id}.svg COMPONENT qvx)
endfunction()
