# Runs inside `cpack -G DEB` after the files were installed into the staging folder and before
# the package is made: what debhelper does to a Debian package's files.
# - manual pages compressed with gzip -9n (dh_compress), as Debian's policy wants them;
# - /usr/share/doc/qvx/: the changelog (compressed) and the machine-readable copyright file,
#   which names the licence in /usr/share/common-licenses instead of a copy of it;
# - DEBIAN/conffiles: every file under /etc, so that the user's edits survive an upgrade.
set(stage "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
if(NOT IS_DIRECTORY "${stage}/usr")
    message(FATAL_ERROR "debian_staging: no usr/ in the staging folder ${stage}")
endif()

file(GLOB_RECURSE pages "${stage}/usr/share/man/*")
foreach(page IN LISTS pages)
    if(NOT page MATCHES "\\.gz$")
        execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "debian_staging: gzip ${page} failed")
        endif()
    endif()
endforeach()

set(doc "${stage}/usr/share/doc/${CPACK_PACKAGE_NAME}")
file(REMOVE "${doc}/COPYING")
file(MAKE_DIRECTORY "${doc}")
file(COPY "${CPACK_QVX_DEBIAN_DIR}/copyright" DESTINATION "${doc}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(COPY "${CPACK_QVX_DEBIAN_DIR}/changelog" DESTINATION "${doc}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
execute_process(COMMAND gzip -9nf "${doc}/changelog" RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "debian_staging: gzip of the changelog failed")
endif()

file(GLOB_RECURSE etc_files LIST_DIRECTORIES false RELATIVE "${stage}" "${stage}/etc/*")
list(SORT etc_files)
set(conffiles "")
foreach(file IN LISTS etc_files)
    string(APPEND conffiles "/${file}\n")
endforeach()
file(WRITE "${CPACK_QVX_CONTROL_DIR}/conffiles" "${conffiles}")
