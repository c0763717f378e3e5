# The product as one Debian package: `cpack -G DEB` in the build folder packs whatever the install() rules of
# the tree install (programs, devices.dat, plug-ins, help pages, desktop files), below /usr, with the
# maintainer scripts that register the services and a logrotate configuration for the logs. The programs
# ship stripped, and no debug symbol package is built: CPack's writes its md5sums with the build's absolute
# paths (lintian refuses it), and a Release build has no debug information to put in it. A developer who
# needs symbols rebuilds the released source as RelWithDebInfo.
set(ZEM_PACKAGE_NAME zem-site-agent)
set(ZEM_PACKAGE_PREFIX /usr)
set(ZEM_PACKAGE_PROGRAM_DIR ${ZEM_PACKAGE_PREFIX}/${ZEM_INSTALL_DIR})
set(ZEM_LOGROTATE_DIR /etc/logrotate.d CACHE STRING "Folder of the logrotate configuration (absolute)")
set(zem_packaging_source ${PROJECT_SOURCE_DIR}/packaging/debian)
set(zem_packaging_binary ${CMAKE_BINARY_DIR}/packaging)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/logrotate/zem-site-agent DESTINATION ${ZEM_LOGROTATE_DIR})

# What Debian asks of every package's documentation: the copyright file and a changelog compressed with
# gzip -9n (no name or time stamp, so the same source packs the same bytes).
set(zem_doc_dir share/doc/${ZEM_PACKAGE_NAME})
configure_file(${zem_packaging_source}/changelog.in ${zem_packaging_binary}/changelog @ONLY)
execute_process(COMMAND gzip -9n -c ${zem_packaging_binary}/changelog OUTPUT_FILE ${zem_packaging_binary}/changelog.gz
                COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${zem_packaging_source}/copyright ${zem_packaging_binary}/changelog.gz DESTINATION ${zem_doc_dir})
install(FILES ${zem_packaging_source}/lintian-overrides DESTINATION share/lintian/overrides
        RENAME ${ZEM_PACKAGE_NAME})

# The scripts share two fragments of shell, written into those that need them: the product's files and
# the services.
foreach(fragment files services)
  string(TOUPPER ${fragment} name)
  file(READ ${zem_packaging_source}/${fragment}.sh text)
  # A changed fragment configures the scripts again, as a changed script does.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zem_packaging_source}/${fragment}.sh)
  string(CONFIGURE "${text}" ZEM_MAINTSCRIPT_${name} @ONLY)
endforeach()
set(ZEM_PACKAGE_SCRIPTS "")
foreach(script postinst prerm postrm)
  configure_file(${zem_packaging_source}/${script}.in ${zem_packaging_binary}/${script}
                 @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                 WORLD_READ WORLD_EXECUTE)
  list(APPEND ZEM_PACKAGE_SCRIPTS ${zem_packaging_binary}/${script})
endforeach()
# A site's changes to the logrotate file survive an update.
file(WRITE ${zem_packaging_binary}/conffiles "${ZEM_LOGROTATE_DIR}/zem-site-agent\n")
list(APPEND ZEM_PACKAGE_SCRIPTS ${zem_packaging_binary}/conffiles)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ZEM_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Korvane Inc")
set(CPACK_PACKAGE_CONTACT "Korvane Inc <support@korvane.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Korvane DX Zemworks site agent: finds network printers and reports their meters")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${zem_packaging_source}/description)
# The Debian generator gets the text itself: CPack's own reading of the description file escapes it for XML
# (an apostrophe shows as "&apos;" in the package's fields). It puts the summary first.
file(READ ${zem_packaging_source}/description CPACK_DEBIAN_PACKAGE_DESCRIPTION)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zem_packaging_source}/description)
set(CPACK_PACKAGING_INSTALL_PREFIX ${ZEM_PACKAGE_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the shared libraries the programs link (dpkg-shlibdeps, from dpkg-dev), and what the programs
# cannot work without: the authorities that verify every server (all calls are HTTPS), apt for the update
# helper's reinstall, pkexec for the administrator's desktop entry, xdg-open for pages and files.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates, apt, pkexec, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS logrotate)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${ZEM_PACKAGE_SCRIPTS})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# Only what is installed: the build and source folders stay out of the package.
set(CPACK_SOURCE_IGNORE_FILES "/build.*/;/\\\\.git/")
include(CPack)

# `package_contents` builds what the install() rules take (the programs, devices.dat, the plug-ins) and
# nothing else: the test programs, which `all` builds as well, take most of a build's time.
get_property(zem_package_targets GLOBAL PROPERTY ZEM_PACKAGE_TARGETS)
add_custom_target(package_contents)
add_dependencies(package_contents ${zem_package_targets})
