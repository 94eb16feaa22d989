# The Debian package: `cpack -G DEB` in the build folder makes qvx_VERSION_ARCH.deb from what
# `cmake --install` installs under /usr (every component: the programs, the SANE backend, the
# TWAIN data source). The package is native (no Debian revision): its changelog and copyright
# come from packaging/debian/, and packaging/debian_staging.cmake does what debhelper would do
# to the staged files (manual pages compressed, the changelog and copyright file, conffiles).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qvx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "QVX developers")
set(CPACK_PACKAGE_CONTACT "QVX developers <qvx-devel@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop software for the QVX USB document camera")
# Lines of at most 79 characters, as Debian's control files want them.
set(CPACK_PACKAGE_DESCRIPTION
    "The viewer qvxview shows the live picture of the QVX USB document camera,
a camera on an arm that looks down at paper on a lit stage, drives every
camera function, applies picture effects and saves or prints still
pictures. The recorder qvxavicap records the picture and the sound input
to AVI files. The package also holds a SANE backend and a TWAIN data
source, so that scanning programs take stills of the stage as scans, the
command-line tool qvxcam, a udev rule that lets the desktop's user open
the camera, and qvx-usbip-camera, a simulated camera exported over USB/IP
for trying the programs without the hardware.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "sane-utils, usbip")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-nanum, pulseaudio | pipewire-pulse")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Written by the staging script, which lists what the package puts under /etc.
set(QVX_DEBIAN_CONTROL_DIR ${CMAKE_BINARY_DIR}/debian-control)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${QVX_DEBIAN_CONTROL_DIR}/conffiles)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/debian_staging.cmake)
set(QVX_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/packaging/debian)
# Passed to the staging script through CPackConfig.cmake.
set(CPACK_QVX_DEBIAN_DIR ${QVX_DEBIAN_DIR})
set(CPACK_QVX_CONTROL_DIR ${QVX_DEBIAN_CONTROL_DIR})
file(MAKE_DIRECTORY ${QVX_DEBIAN_CONTROL_DIR})
if(NOT EXISTS ${QVX_DEBIAN_CONTROL_DIR}/conffiles)
    file(WRITE ${QVX_DEBIAN_CONTROL_DIR}/conffiles "")
endif()
include(CPack)
