# A test's bounds. KESTRUNE_TEST_TIMEOUT is ctest's time-out of every test (plain ctest has none of its
# own; scripts/test passes the same with --timeout, which a test's TIMEOUT overrides).
# KESTRUNE_TEST_TIME_LIMIT, inside it, is test_main's limit for one test case, after which it names
# the hung test and what it waited for. Both bound a hang only, generous for a busy machine; the
# sanitizers make programs several times slower.
if(KESTRUNE_SANITIZE)
  set(KESTRUNE_TEST_TIMEOUT 1800)
else()
  set(KESTRUNE_TEST_TIMEOUT 600)
endif()
math(EXPR KESTRUNE_TEST_TIME_LIMIT "${KESTRUNE_TEST_TIMEOUT} * 5 / 6")
# A program that runs a whole window's worth of tests as one ctest test gets more, so that a case
# hung near its end is still named by test_main before ctest ends the program.
math(EXPR KESTRUNE_LONG_TEST_TIMEOUT "${KESTRUNE_TEST_TIMEOUT} + 300")

# kestrune_add_tests(<folder-target> [GUI] [MEDIA] [SANITIZER_OPTIONS <name=value> ...]
#                    SOURCES ... [LIBS ...])
# One test executable per source folder, discovered by CTest. GUI tests get a QApplication on the
# offscreen platform; the others a QCoreApplication, so the lower layers never link QtWidgets.
# MEDIA marks a program whose tests may play a film: under the sanitizers its allocations keep
# whole stacks, since GStreamer and PulseAudio have no frame pointers and the fast unwinder would
# stop inside them, where scripts/lsan-suppressions.txt can no longer tell their own leaks.
# SANITIZER_OPTIONS are added to ASAN_OPTIONS for this program's tests alone, under the sanitizers;
# each use says why beside it.
function(kestrune_add_tests target)
  if(NOT KESTRUNE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "GUI;MEDIA" "" "SOURCES;LIBS;SANITIZER_OPTIONS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  set(test_target ${target}_tests)
  add_executable(${test_target} ${ARG_SOURCES})
  if(ARG_GUI)
    set(main kestrune_test_main_gui)
  else()
    set(main kestrune_test_main_core)
  endif()
  target_link_libraries(${test_target} PRIVATE ${target} ${ARG_LIBS} ${main} GTest::gmock)
  # The code under test keeps the build's optimisation; the tests themselves gain little from -O2
  # and compile about a third faster at -O1 (the last -O on the command line wins).
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    target_compile_options(${test_target} PRIVATE -O1)
  endif()
  set(properties ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS ${target} TIMEOUT ${KESTRUNE_TEST_TIMEOUT})
  if(KESTRUNE_SANITIZE)
    set(sanitizer_options ${ARG_SANITIZER_OPTIONS})
    if(ARG_MEDIA)
      list(PREPEND sanitizer_options fast_unwind_on_malloc=0)
    endif()
    if(sanitizer_options)
      list(JOIN sanitizer_options ":" sanitizer_options)
      list(APPEND properties ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::${sanitizer_options}")
    endif()
  endif()
  gtest_discover_tests(${test_target} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# kestrune_add_benchmark(<name> SOURCES ... LIBS ...): a Google Benchmark program in build/bench/.
function(kestrune_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()
