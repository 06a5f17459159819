# Registers a GoogleTest executable's tests with ctest one test suite at a time: run after the
# executable is linked (cmake -P), it lists the tests (--gtest_list_tests) and writes CTEST_FILE
# with one ctest test per suite, "<target>/<suite>", which runs the executable with
# --gtest_filter=<suite>.*.
#
# Why per suite and not per test: a sanitizer build's test process costs a fixed 0.3 to 0.9 s of
# CPU to start and end (the loader, the sanitizers' set-up, Qt's, the leak check at exit) while
# most of its tests take milliseconds; per suite, the suites' processes share that cost and the
# run keeps enough pieces for every core. A failing test still prints its own name and output.
#
#   -DTEST_TARGET=<name> -DTEST_EXECUTABLE=<path> -DCTEST_FILE=<path>
#   -DTEST_TIMEOUT=<s per test> -DTEST_COST=<s per test>
#
# The file that includes CTEST_FILE (written at configure time, tidewell_suite_tests) sets the
# variables it uses: tidewell_suite_properties (LABELS and PROCESSORS) and
# tidewell_suite_environment_modification.
cmake_minimum_required(VERSION 3.25)

foreach(required TEST_TARGET TEST_EXECUTABLE CTEST_FILE TEST_TIMEOUT TEST_COST)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "TidewellSuiteTests.cmake: ${required} is not set")
  endif()
endforeach()

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  TIMEOUT 120
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE listing_result)
if(NOT listing_result EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${listing_result}):\n${listing}\n${listing_errors}")
endif()

# One list item per line; a semicolon in a parameter's printed value must not split a line.
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(suites "")
set(current "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( +#.*)?$")
    set(current "${CMAKE_MATCH_1}")
    if(current MATCHES "^DISABLED_" OR current MATCHES "/DISABLED_")
      set(current "")
    elseif(NOT DEFINED count_${current})
      list(APPEND suites "${current}")
      set(count_${current} 0)
    endif()
  elseif(line MATCHES "^  ([A-Za-z_][A-Za-z0-9_/]*)( +#.*)?$")
    if(current AND NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
      math(EXPR count_${current} "${count_${current}} + 1")
    endif()
  endif()
endforeach()

# A suite's time-out: each of its tests gets the test's own, up to 25 minutes for the suite (a
# hang must still fail the run well inside CI's time). The hang report's stacks come a minute
# before the time-out (two thirds of it for short ones), as for single tests.
set(most 1500)
set(content "# Written by TidewellSuiteTests.cmake from ${TEST_EXECUTABLE} --gtest_list_tests.\n")
foreach(suite IN LISTS suites)
  set(count ${count_${suite}})
  if(count EQUAL 0)
    continue()
  endif()
  math(EXPR timeout "${TEST_TIMEOUT} * ${count}")
  if(timeout GREATER most)
    set(timeout ${most})
  endif()
  if(timeout LESS TEST_TIMEOUT)
    set(timeout ${TEST_TIMEOUT})
  endif()
  if(timeout GREATER_EQUAL 180)
    math(EXPR hang "${timeout} - 60")
  else()
    math(EXPR hang "${timeout} * 2 / 3")
  endif()
  math(EXPR cost "${TEST_COST} * ${count}")
  set(name "${TEST_TARGET}/${suite}")
  string(APPEND content
    "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES \${tidewell_suite_properties} TIMEOUT ${timeout} COST ${cost}\n"
    "  ENVIRONMENT [==[TIDEWELL_HANG_REPORT_SECONDS=${hang}]==])\n"
    "if(tidewell_suite_environment_modification)\n"
    "  set_tests_properties([==[${name}]==] PROPERTIES ENVIRONMENT_MODIFICATION \"\${tidewell_suite_environment_modification}\")\n"
    "endif()\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${content}")
