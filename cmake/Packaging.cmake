# The product as one Debian package: `cpack -G DEB` in the build folder packs whatever the install() rules of
# the tree install (programs, devices.dat, plug-ins, help pages, desktop files), below /usr, with the
# maintainer scripts that register the services and a logrotate configuration for the logs.
set(ZEM_PACKAGE_PREFIX /usr)
set(ZEM_PACKAGE_PROGRAM_DIR ${ZEM_PACKAGE_PREFIX}/${ZEM_INSTALL_DIR})
set(ZEM_LOGROTATE_DIR /etc/logrotate.d CACHE STRING "Folder of the logrotate configuration (absolute)")

install(FILES ${PROJECT_SOURCE_DIR}/packaging/logrotate/zem-site-agent DESTINATION ${ZEM_LOGROTATE_DIR})

set(ZEM_PACKAGE_SCRIPTS "")
foreach(script postinst prerm)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/${script}.in ${CMAKE_BINARY_DIR}/packaging/${script}
                 @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                 WORLD_READ WORLD_EXECUTE)
  list(APPEND ZEM_PACKAGE_SCRIPTS ${CMAKE_BINARY_DIR}/packaging/${script})
endforeach()
# A site's changes to the logrotate file survive an update.
file(WRITE ${CMAKE_BINARY_DIR}/packaging/conffiles "${ZEM_LOGROTATE_DIR}/zem-site-agent\n")
list(APPEND ZEM_PACKAGE_SCRIPTS ${CMAKE_BINARY_DIR}/packaging/conffiles)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zem-site-agent)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Korvane Inc")
set(CPACK_PACKAGE_CONTACT "Korvane Inc <support@korvane.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Korvane DX Zemworks site agent: finds network printers and reports their meters")
set(CPACK_PACKAGING_INSTALL_PREFIX ${ZEM_PACKAGE_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the shared libraries the programs link (dpkg-shlibdeps, from dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS logrotate)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${ZEM_PACKAGE_SCRIPTS})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# Only what is installed: the build and source folders stay out of the package.
set(CPACK_SOURCE_IGNORE_FILES "/build.*/;/\\\\.git/")
include(CPack)
