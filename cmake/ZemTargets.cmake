# Helpers shared by every folder of the tree.
include(GoogleTest)

set(ZEM_TEST_PYTHON /usr/bin/python3)
# Runs a command inside a simulated site of its own (tests/peers/README.md); arguments of the site follow.
set(ZEM_SIMSITE ${ZEM_TEST_PYTHON} ${PROJECT_SOURCE_DIR}/tests/peers/simsite.py run)
# Runs a command in a network namespace joined to another by a veth pair.
set(ZEM_VETHPAIR ${ZEM_TEST_PYTHON} ${PROJECT_SOURCE_DIR}/tests/peers/vethpair.py run)

# zem_library(<name> <folder>... [DEPS ...]): a static library of every .cpp directly in the folders.
function(zem_library name folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  set(sources "")
  foreach(each IN ITEMS ${folder} ${ARG_UNPARSED_ARGUMENTS})
    file(GLOB each_sources CONFIGURE_DEPENDS "${each}/*.cpp")
    list(APPEND sources ${each_sources})
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# zem_program(<name> <library> [DEPENDS <target>...] [DESKTOP_ENTRY <file.in>] [POLKIT_ACTION <file.in>]): the
# program <name> from program/<name>.cpp, linked to its folder's library, beside the other programs, devices.dat
# and the plugins folder, in the build tree as where installed. A desktop entry or polkit action names the
# installed program (@ZEM_INSTALLED_PROGRAM@), so it is written when installing, with the prefix of that install
# (a package's prefix included).
function(zem_program name library)
  cmake_parse_arguments(ARG "" "DESKTOP_ENTRY;POLKIT_ACTION" "DEPENDS" ${ARGN})
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/program/${name}.cpp)
  target_link_libraries(${name} PRIVATE ${library})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZEM_PROGRAM_DIR})
  if(ARG_DEPENDS)
    add_dependencies(${name} ${ARG_DEPENDS})
  endif()
  install(TARGETS ${name} RUNTIME DESTINATION ${ZEM_INSTALL_DIR})
  set_property(GLOBAL APPEND PROPERTY ZEM_PACKAGE_TARGETS ${name})

  set(install_time ${CMAKE_CURRENT_BINARY_DIR}/install-time)
  if(IS_ABSOLUTE "${ZEM_INSTALL_DIR}")
    set(installed_program "${ZEM_INSTALL_DIR}/${name}")
  else()
    set(installed_program "\${CMAKE_INSTALL_PREFIX}/${ZEM_INSTALL_DIR}/${name}")
  endif()
  set(code "set(ZEM_INSTALLED_PROGRAM \"${installed_program}\")\n")
  set(kinds DESKTOP_ENTRY POLKIT_ACTION)
  set(kind_destinations share/applications share/polkit-1/actions)
  set(written "")
  set(destinations "")
  foreach(kind destination IN ZIP_LISTS kinds kind_destinations)
    if(ARG_${kind})
      get_filename_component(file ${ARG_${kind}} NAME)
      string(REGEX REPLACE "\\.in$" "" file ${install_time}/${file})
      string(APPEND code "configure_file(${CMAKE_CURRENT_SOURCE_DIR}/${ARG_${kind}} ${file} @ONLY)\n")
      list(APPEND written ${file})
      list(APPEND destinations ${destination})
    endif()
  endforeach()
  if(written)
    install(CODE "${code}")
    foreach(file destination IN ZIP_LISTS written destinations)
      install(FILES ${file} DESTINATION ${destination})
    endforeach()
  endif()
endfunction()

# zem_take_test_sources(<file>...): records test sources as built by some target. Every helper below calls
# it; call it beside a plain add_executable() or add_library() of files under a tests folder.
function(zem_take_test_sources)
  foreach(source IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
    set_property(GLOBAL APPEND PROPERTY ZEM_TEST_SOURCES "${source}")
  endforeach()
endfunction()

# Label tsan marks the tests of the ThreadSanitizer stage (scripts/test), which builds target tsan_programs:
# every program with such tests, and what it depends on. A program whose code runs threads is declared threaded
# where it is declared, so each of its tests, a new one too, runs there.
# zem_threaded(<program> [EXCEPT <Suite.Case>...]): the GoogleTest cases of <program> found by
# gtest_discover_tests get label tsan beside theirs, but for EXCEPT, cases that cannot run under ThreadSanitizer
# (say why beside the call). Does nothing for a program that is not built.
function(zem_threaded program)
  cmake_parse_arguments(ARG "" "" "EXCEPT" ${ARGN})
  if(NOT TARGET ${program})
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY ZEM_TSAN_PROGRAMS ${program})
  # Discovered tests get their properties only when CTest reads them; this file is read after them (CTest adds
  # labels to those a test has). It does nothing in a build tree where the program was not built.
  set(tsan_file "${CMAKE_CURRENT_BINARY_DIR}/${program}_tsan.cmake")
  file(WRITE "${tsan_file}" "set(threaded \${${program}_TESTS})\n")
  if(ARG_EXCEPT)
    file(APPEND "${tsan_file}" "list(REMOVE_ITEM threaded ${ARG_EXCEPT})\n")
  endif()
  file(APPEND "${tsan_file}" "if(threaded)\n  set_tests_properties(\${threaded} PROPERTIES LABELS tsan)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${tsan_file}")
endfunction()

# zem_single_threaded(<program>): declares that the tests of <program> start no thread, though code it links
# could (say why beside the call), so zem_check_threaded_tests() lets it be.
function(zem_single_threaded program)
  set_property(GLOBAL APPEND PROPERTY ZEM_SINGLE_THREADED_PROGRAMS ${program})
endfunction()

# Whether a target of the tree, or one it links, starts threads: its sources or the headers beside them name
# a way to start one. The answer is kept in the target's ZEM_STARTS_THREADS.
function(zem_starts_threads target result)
  get_target_property(known ${target} ZEM_STARTS_THREADS)
  if(NOT known STREQUAL "known-NOTFOUND")
    set(${result} ${known} PARENT_SCOPE)
    return()
  endif()
  set_target_properties(${target} PROPERTIES ZEM_STARTS_THREADS FALSE)  # a link cycle ends here
  set(found FALSE)
  get_target_property(type ${target} TYPE)
  set(links "")
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(some ${target} ${property})
    if(some)
      list(APPEND links ${some})
    endif()
  endforeach()
  foreach(link IN LISTS links)
    if(TARGET ${link} AND NOT link MATCHES "::")
      zem_starts_threads(${link} linked)
      if(linked)
        set(found TRUE)
        break()
      endif()
    endif()
  endforeach()
  if(NOT found AND NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(files "")
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE)
      if(EXISTS "${source}" AND source MATCHES "\\.(cpp|h)$")
        list(APPEND files "${source}")
        cmake_path(GET source PARENT_PATH folder)
        file(GLOB headers "${folder}/*.h")
        list(APPEND files ${headers})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES files)
    foreach(file IN LISTS files)
      file(STRINGS "${file}" starts REGEX "std::j?thread|std::async|pthread_create|QThread|QtConcurrent" LIMIT_COUNT 1)
      if(starts)
        set(found TRUE)
        break()
      endif()
    endforeach()
  endif()
  set_target_properties(${target} PROPERTIES ZEM_STARTS_THREADS ${found})
  set(${result} ${found} PARENT_SCOPE)
endfunction()

# zem_check_threaded_tests(): fails on a GoogleTest program that starts threads (zem_starts_threads()) and is
# declared neither threaded (THREADED, zem_threaded()) nor single-threaded (zem_single_threaded()), so a
# program with threads cannot be left out of the ThreadSanitizer stage unseen. Called once, after every folder
# is added.
function(zem_check_threaded_tests)
  get_property(threaded GLOBAL PROPERTY ZEM_TSAN_PROGRAMS)
  get_property(single GLOBAL PROPERTY ZEM_SINGLE_THREADED_PROGRAMS)
  set(folders "${PROJECT_SOURCE_DIR}")
  set(undeclared "")
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(links ${target} LINK_LIBRARIES)
      if(NOT type STREQUAL "EXECUTABLE" OR NOT links MATCHES "GTest::gtest" OR target IN_LIST threaded
         OR target IN_LIST single)
        continue()
      endif()
      zem_starts_threads(${target} starts)
      if(starts)
        list(APPEND undeclared ${target})
      endif()
    endforeach()
  endwhile()
  if(undeclared)
    list(JOIN undeclared "\n  " lines)
    message(FATAL_ERROR "These test programs start threads, or link code that does, but are declared neither "
                        "threaded (THREADED, zem_threaded(): their tests run under ThreadSanitizer) nor "
                        "single-threaded (zem_single_threaded(), with the reason):\n  ${lines}")
  endif()
endfunction()

# zem_tsan_programs(): target tsan_programs, of every program with tests labelled tsan. Called once, after every
# folder is added.
function(zem_tsan_programs)
  get_property(programs GLOBAL PROPERTY ZEM_TSAN_PROGRAMS)
  add_custom_target(tsan_programs)
  if(programs)
    add_dependencies(tsan_programs ${programs})
  endif()
endfunction()

# zem_unit_tests(<name> <folder> [DEPS ...] [THREADED [TSAN_EXCEPT <Suite.Case>...] | SINGLE_THREADED]): one
# GoogleTest program of every .cpp in <folder>, label unit. THREADED: zem_threaded(), TSAN_EXCEPT its EXCEPT.
# SINGLE_THREADED: zem_single_threaded().
function(zem_unit_tests name folder)
  cmake_parse_arguments(ARG "THREADED;SINGLE_THREADED" "" "DEPS;TSAN_EXCEPT" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${folder}/*.cpp")
  if(NOT sources)
    return()
  endif()
  zem_take_test_sources(${sources})
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE ZEM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
  if(ARG_THREADED)
    zem_threaded(${name} EXCEPT ${ARG_TSAN_EXCEPT})
  elseif(ARG_SINGLE_THREADED)
    zem_single_threaded(${name})
  endif()
endfunction()

# zem_integration_tests(<program> SOURCES <file>... DEPS <library>...
#                       [OWN_MAIN] [THREADED | SINGLE_THREADED] [DEFINITIONS <name=value>...] [DEPENDS <target>...]
#                       [RUN <test> [WRAPPER <command>...]] [TIMEOUT <seconds>] [LABELS <label>...]
#                       [ROOT_CASES <Suite.Case>...])
# A GoogleTest program of exactly the listed sources, with ZEM_SOURCE_DIR and ZEM_TEST_PYTHON defined, label
# integration. Without RUN every GoogleTest case is a test of its own. With RUN there is one test, <test>, that
# runs the program, behind WRAPPER if given (${ZEM_SIMSITE} ..., ${ZEM_VETHPAIR}); exit code 77 marks it
# skipped. OWN_MAIN: the program has its own main(). DEPENDS: targets built first (a program it starts).
# LABELS adds labels, root for tests that need root; ROOT_CASES names the cases of a program without RUN that
# need root. THREADED: its tests get label tsan too (see zem_threaded()); SINGLE_THREADED: zem_single_threaded().
# TIMEOUT defaults to 120. With ZEM_UNIT_ONLY the program is not built.
function(zem_integration_tests program)
  cmake_parse_arguments(ARG "OWN_MAIN;THREADED;SINGLE_THREADED" "RUN;TIMEOUT"
                        "SOURCES;DEPS;DEFINITIONS;DEPENDS;WRAPPER;LABELS;ROOT_CASES"
                        ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "zem_integration_tests(${program}): no SOURCES")
  endif()
  zem_take_test_sources(${ARG_SOURCES})
  if(ZEM_UNIT_ONLY)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()

  add_executable(${program} ${ARG_SOURCES})
  target_link_libraries(${program} PRIVATE ${ARG_DEPS} GTest::gtest Threads::Threads)
  if(NOT ARG_OWN_MAIN)
    target_link_libraries(${program} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${program} PRIVATE ZEM_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                             ZEM_TEST_PYTHON="${ZEM_TEST_PYTHON}" ${ARG_DEFINITIONS})
  if(ARG_DEPENDS)
    add_dependencies(${program} ${ARG_DEPENDS})
  endif()

  set(labels integration ${ARG_LABELS})
  if(ARG_THREADED)
    list(APPEND labels tsan)
    set_property(GLOBAL APPEND PROPERTY ZEM_TSAN_PROGRAMS ${program})
  elseif(ARG_SINGLE_THREADED)
    zem_single_threaded(${program})
  endif()
  if(ARG_RUN)
    add_test(NAME ${ARG_RUN} COMMAND ${ARG_WRAPPER} $<TARGET_FILE:${program}>)
    set_tests_properties(${ARG_RUN} PROPERTIES LABELS "${labels}" SKIP_RETURN_CODE 77 TIMEOUT ${ARG_TIMEOUT})
  else()
    gtest_discover_tests(${program} TEST_LIST ${program}_TESTS PROPERTIES LABELS integration
                         TIMEOUT ${ARG_TIMEOUT} DISCOVERY_TIMEOUT 60)
    if(ARG_LABELS OR ARG_THREADED)
      # A list of labels does not survive gtest_discover_tests' PROPERTIES; set them when CTest has read the
      # discovered tests (this file is read after theirs).
      set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${program}_labels.cmake")
      file(WRITE "${labels_file}" "set_tests_properties(\${${program}_TESTS} PROPERTIES LABELS \"${labels}\")\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
    endif()
  endif()
  if(ARG_ROOT_CASES)
    # Discovered tests get their properties only when CTest reads them; this file is read after them.
    set(root_file "${CMAKE_CURRENT_BINARY_DIR}/${program}_root_cases.cmake")
    file(WRITE "${root_file}" "set_tests_properties(${ARG_ROOT_CASES} PROPERTIES LABELS \"${labels};root\")\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${root_file}")
  endif()
endfunction()

# zem_check_test_sources(): fails on a .cpp under a tests folder that no target takes, so a new test file
# cannot silently build into nothing. Called once, after every folder is added.
function(zem_check_test_sources)
  get_property(taken GLOBAL PROPERTY ZEM_TEST_SOURCES)
  file(GLOB entries LIST_DIRECTORIES true "${PROJECT_SOURCE_DIR}/*")
  set(stray "")
  foreach(entry IN LISTS entries)
    # Build trees may sit inside the clone; they hold no test sources of ours.
    get_filename_component(name "${entry}" NAME)
    if(NOT IS_DIRECTORY "${entry}" OR name MATCHES "^\\." OR entry STREQUAL CMAKE_BINARY_DIR
       OR EXISTS "${entry}/CMakeCache.txt" OR EXISTS "${entry}/CMakeFiles")
      continue()
    endif()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${entry}/*.cpp")
    foreach(source IN LISTS sources)
      file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${source}")
      if(relative MATCHES "(^|/)tests/" AND NOT source IN_LIST taken)
        list(APPEND stray "${relative}")
      endif()
    endforeach()
  endforeach()
  if(stray)
    list(JOIN stray "\n  " lines)
    message(FATAL_ERROR "No target builds these test sources (list each in the SOURCES of a "
                        "zem_integration_tests() call, or zem_take_test_sources() beside its target):\n  ${lines}")
  endif()
endfunction()
