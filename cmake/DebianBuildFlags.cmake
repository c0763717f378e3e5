# Optimised builds (Release, RelWithDebInfo, MinSizeRel: what the package ships) take Debian's own hardening
# flags from dpkg-buildflags: stack protector, _FORTIFY_SOURCE, format checks, full RELRO and BIND_NOW (PIE
# is the compiler's default). The build type keeps deciding optimisation and debug information. Sanitizer
# and Debug builds go without: _FORTIFY_SOURCE needs optimisation and the sanitizers check more themselves.
# -DZEM_DEBIAN_BUILDFLAGS=ON/OFF decides; without it the build type does, at every configuration.
set(zem_optimised_types Release RelWithDebInfo MinSizeRel)
if(NOT DEFINED ZEM_DEBIAN_BUILDFLAGS)
  if(CMAKE_BUILD_TYPE IN_LIST zem_optimised_types AND NOT ZEM_SANITIZE AND NOT ZEM_TSAN)
    set(ZEM_DEBIAN_BUILDFLAGS ON)
  else()
    set(ZEM_DEBIAN_BUILDFLAGS OFF)
  endif()
endif()

if(ZEM_DEBIAN_BUILDFLAGS)
  find_program(ZEM_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  # file-prefix-map keeps the source folder out of the programs: it becomes ".".
  set(ENV{DEB_BUILD_MAINT_OPTIONS} "hardening=+all")
  foreach(kind CPPFLAGS CXXFLAGS CFLAGS LDFLAGS)
    execute_process(COMMAND ${ZEM_DPKG_BUILDFLAGS} --get ${kind} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(O.*|g.*)$")
    set(ZEM_DEBIAN_${kind} ${flags})
  endforeach()
  foreach(flag IN LISTS ZEM_DEBIAN_CXXFLAGS)
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:${flag}>)
  endforeach()
  foreach(flag IN LISTS ZEM_DEBIAN_CFLAGS)
    add_compile_options($<$<COMPILE_LANGUAGE:C>:${flag}>)
  endforeach()
  add_compile_options(${ZEM_DEBIAN_CPPFLAGS})
  add_link_options(${ZEM_DEBIAN_LDFLAGS})
endif()
