# SPDX-License-Identifier: LicenseRef-zelkora
# Installation beyond the targets' own rules (demo, CMake package, pkg-config) and the Debian packages.
#
# Components and the packages CPack makes of them:
#   runtime      libzelkora0     the shared library
#   development  libzelkora-dev  headers, the development link, zelkora.pc, the CMake package
#   demo         zelkora-demo    the demonstration program
#   vcam         zelkora-vcam    the virtual camera: preload library, zelkora-vcam-run, scenarios
include(CMakePackageConfigHelpers)

set(ZELKORA_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Zelkora)

if(TARGET zelkora-demo)
  install(TARGETS zelkora-demo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT demo)
endif()

# CMake package: find_package(Zelkora) with the imported target Zelkora::zelkora.
install(EXPORT ZelkoraTargets NAMESPACE Zelkora:: DESTINATION ${ZELKORA_CMAKE_PACKAGE_DIR}
        COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ZelkoraConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/packaging/ZelkoraConfig.cmake
  INSTALL_DESTINATION ${ZELKORA_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/packaging/ZelkoraConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/ZelkoraConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/packaging/ZelkoraConfigVersion.cmake
        DESTINATION ${ZELKORA_CMAKE_PACKAGE_DIR} COMPONENT development)

# pkg-config: the prefix is the one the tree is installed to (cmake --install --prefix, or the
# packages' /usr), so the file is written at install time, straight into the installed tree
# (two installs of one build tree at once must not share a file).
set(ZELKORA_PC_PREFIX "@ZELKORA_PC_PREFIX@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/zelkora.pc.in ${CMAKE_CURRENT_BINARY_DIR}/packaging/zelkora.pc.in @ONLY)
install(CODE "
  set(ZELKORA_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(pc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/zelkora.pc\")
  message(STATUS \"Installing: \${pc}\")
  configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/packaging/zelkora.pc.in\" \"\${pc}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${pc}\")
  " COMPONENT development)

# Debian packages. Each one carries its copyright file and the (native) changelog.
set(ZELKORA_DEB_NAMES runtime libzelkora0 development libzelkora-dev demo zelkora-demo tool zelkora vcam zelkora-vcam)
set(ZELKORA_DEB_MAINTAINER "zelkora developers <zelkora-dev@lists.zelkora.invalid>")
set(ZELKORA_DEB_DATE "Mon, 21 Dec 2026 12:00:00 +0000")
find_program(ZELKORA_GZIP gzip)
set(ZELKORA_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog)
file(WRITE ${ZELKORA_CHANGELOG}
  "zelkora (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
  "  * Library, development files, demonstration program, maintenance tool and\n"
  "    virtual camera packaged for amd64 and arm64.\n\n"
  " -- ${ZELKORA_DEB_MAINTAINER}  ${ZELKORA_DEB_DATE}\n")
if(ZELKORA_GZIP)
  # -n: no name or time stamp in the archive, so that packages build reproducibly.
  execute_process(COMMAND ${ZELKORA_GZIP} -9nkf ${ZELKORA_CHANGELOG} RESULT_VARIABLE gzip_result)
  if(NOT gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip of the package changelog failed")
  endif()
endif()
set(names ${ZELKORA_DEB_NAMES})
while(names)
  list(POP_FRONT names component package)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
          COMPONENT ${component})
  if(ZELKORA_GZIP)
    install(FILES ${ZELKORA_CHANGELOG}.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
            COMPONENT ${component})
  endif()
  string(TOUPPER ${component} COMPONENT)
  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_NAME ${package})
endwhile()

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelkora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZELKORA_DEB_MAINTAINER}")
set(CPACK_PACKAGE_VENDOR "zelkora developers")
# Each package's description starts with its own synopsis line; CPack would put a summary that
# differs from its default in front of all of them.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development demo tool)
if(TARGET zelkora-vcam)
  list(APPEND CPACK_COMPONENTS_ALL vcam)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# Dependencies on Debian's libraries come from dpkg-shlibdeps; the library built here is not
# in the dpkg database yet, so it is found in the build tree and the component dependencies
# name its package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/source)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/libzelkora0/triggers)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "camera SDK for UVC cameras on SPCA-series ISPs (shared library)
The zelkora library drives UVC cameras built on SPCA-series image signal
processors (SPCA2620, SPCA2650, SPCA2281, SPCA2085, SPCA2092, SPCA2282).
Its capture face opens a camera, sets frame size and pixel format and hands
out frames; its maintenance face reaches the ISP through the camera's UVC
extension units: registers, serial flash pieces, GPIO lines, customer
functions and firmware update.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "camera SDK for UVC cameras on SPCA-series ISPs (development files)
Headers of the zelkora capture and maintenance APIs, the development link of
the library, its pkg-config file (zelkora) and its CMake package
(find_package(Zelkora), target Zelkora::zelkora).")

set(CPACK_DEBIAN_DEMO_PACKAGE_SECTION video)
set(CPACK_COMPONENT_DEMO_DEPENDS runtime)
set(CPACK_COMPONENT_DEMO_DESCRIPTION
    "demonstration program of the zelkora camera SDK
zelkora-demo opens camera 0 (/dev/video0), prints its capabilities, sets
928x400 MJPEG and saves five frames as ./N.mjpg in the current directory.")

# The over-the-air side of the tool: the Mender update module and inventory script where Mender
# looks for them, SWUpdate's install script (the same program) and the script an .swu carries.
set(ZELKORA_OTA ${PROJECT_SOURCE_DIR}/packaging/ota)
set(ZELKORA_OTA_PROGRAM_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(PROGRAMS ${ZELKORA_OTA}/zelkora-camera DESTINATION ${CMAKE_INSTALL_DATADIR}/mender/modules/v3
        COMPONENT tool)
install(PROGRAMS ${ZELKORA_OTA}/mender-inventory-zelkora-cameras DESTINATION ${CMAKE_INSTALL_DATADIR}/mender/inventory
        COMPONENT tool)
install(PROGRAMS ${ZELKORA_OTA}/zelkora-camera DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/zelkora
        RENAME zelkora-swupdate-camera COMPONENT tool)
install(FILES ${ZELKORA_OTA}/zelkora-camera.sh DESTINATION ${CMAKE_INSTALL_DATADIR}/zelkora/swupdate
        PERMISSIONS ${ZELKORA_OTA_PROGRAM_PERMISSIONS} COMPONENT tool)
install(FILES ${PROJECT_SOURCE_DIR}/docs/updating-a-fleet.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zelkora
        COMPONENT tool)

set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOL_DEPENDS runtime)
# jq: the update module, the inventory and the install script read the tool's JSON.
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "jq")
set(CPACK_DEBIAN_TOOL_PACKAGE_SUGGESTS "mender-client, swupdate")
set(CPACK_COMPONENT_TOOL_DESCRIPTION
    "maintenance and capture tool for UVC cameras on SPCA-series ISPs
zelkora lists the cameras, reads and writes ISP and sensor registers, GPIO
lines, flash pieces and the extended ID, backs them up and restores them with
verification, dumps the flash, classifies firmware images and updates the
firmware with a backup first and a progress bar. Output as text or JSON;
documented exit codes for scripts. Includes a Mender update module
(zelkora-camera) with an inventory script and an SWUpdate install script
that update a fleet's cameras and roll them back to their saved flash.")

set(CPACK_DEBIAN_VCAM_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_VCAM_PACKAGE_DEPENDS "umockdev")
set(CPACK_COMPONENT_VCAM_DESCRIPTION
    "virtual camera for programs that use UVC cameras on SPCA-series ISPs
The zelkora virtual camera stands in for the uvcvideo driver, the V4L2 capture
device and the camera firmware, so that unmodified programs run without
hardware: zelkora-vcam-run SCENARIO.json PROGRAM [ARGS...] starts a camera
service that every process of the program shares and preloads the virtual
camera's client, with umockdev faking the udev database. Example scenarios
are included.")

include(CPack)
