# Registers a GoogleTest executable's tests with ctest one test suite at a time: run after the
# executable is linked (cmake -P), it lists the tests (--gtest_list_tests) and writes CTEST_FILE
# with one ctest test per suite, "<target>/<suite>", which runs the executable with
# --gtest_filter=<suite>.*.
#
# Why per suite and not per test: a sanitizer build's test process costs a fixed 0.3 to 0.9 s of
# CPU to start and end (the loader, the sanitizers' set-up, Qt's, the leak check at exit), one
# that draws some 4 s more (its own Xvfb, the GL driver), while most tests take milliseconds; per
# suite, the suite's tests share that cost and the run keeps enough pieces for every core. A
# failing test still prints its own name and output.
#
#   -DTEST_TARGET=<name> -DTEST_EXECUTABLE=<path> -DCTEST_FILE=<path>
#   -DTEST_TIMEOUT=<s per test> -DTEST_COST=<s per test>
#   [-DTEST_EMULATOR=<command that runs the executable, e.g. cmake/with-xvfb.sh>]
#   [-DPER_TEST_SUITES=<suite>,<suite>...]   suites whose tests each need a process of their own:
#                                            one ctest test per test, "<target>/<suite>.<test>"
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
set(command "${TEST_EXECUTABLE}")
if(TEST_EMULATOR)
  set(command "${TEST_EMULATOR}" "${TEST_EXECUTABLE}")
endif()
string(REPLACE "," ";" per_test_suites "${PER_TEST_SUITES}")

execute_process(
  COMMAND ${command} --gtest_list_tests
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
    elseif(NOT DEFINED tests_${current})
      list(APPEND suites "${current}")
      set(tests_${current} "")
    endif()
  elseif(line MATCHES "^  ([A-Za-z_][A-Za-z0-9_/]*)( +#.*)?$")
    set(test "${CMAKE_MATCH_1}")
    if(current AND NOT test MATCHES "^DISABLED_")
      list(APPEND tests_${current} "${test}")
    endif()
  endif()
endforeach()
foreach(suite IN LISTS per_test_suites)
  if(NOT suite IN_LIST suites)
    message(FATAL_ERROR "${TEST_TARGET} has no suite ${suite} (named to run one process per test)")
  endif()
endforeach()

set(quoted_command "")
foreach(word IN LISTS command)
  string(APPEND quoted_command " [==[${word}]==]")
endforeach()

# Writes one ctest test running the tests the filter selects.
#   A time-out of each test's own times their number, up to 25 minutes (a hang must still fail
#   the run well inside CI's time); the hang report's stacks come a minute before the time-out
#   (two thirds of it for short ones).
function(write_test name filter count)
  set(most 1500)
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
  if(hang LESS 10)
    set(hang 10)
  endif()
  math(EXPR cost "${TEST_COST} * ${count}")
  string(APPEND content
    "add_test([==[${name}]==]${quoted_command} [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES \${tidewell_suite_properties} TIMEOUT ${timeout} COST ${cost}\n"
    "  ENVIRONMENT [==[TIDEWELL_HANG_REPORT_SECONDS=${hang}]==])\n"
    "if(tidewell_suite_environment_modification)\n"
    "  set_tests_properties([==[${name}]==] PROPERTIES ENVIRONMENT_MODIFICATION \"\${tidewell_suite_environment_modification}\")\n"
    "endif()\n")
  set(content "${content}" PARENT_SCOPE)
endfunction()

set(content "# Written by TidewellSuiteTests.cmake from ${TEST_EXECUTABLE} --gtest_list_tests.\n")
foreach(suite IN LISTS suites)
  list(LENGTH tests_${suite} count)
  if(count EQUAL 0)
    continue()
  endif()
  if(suite IN_LIST per_test_suites)
    foreach(test IN LISTS tests_${suite})
      write_test("${TEST_TARGET}/${suite}.${test}" "${suite}.${test}" 1)
    endforeach()
  else()
    write_test("${TEST_TARGET}/${suite}" "${suite}.*" ${count})
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${content}")
