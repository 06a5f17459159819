# Helpers shared by every module folder.
#
# tidewell_module(<target> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
#   One static library per module folder; its src/ is the public include directory.
#
# tidewell_test(<target> SOURCES ... [DEPS ...] [LABELS unit|peer|gui ...] [TIMEOUT s] [TSAN])
#   One GoogleTest executable; every test it holds is registered with ctest under the labels.
#   TSAN marks a concurrency-heavy suite: its label also carries "tsan", and the target
#   tsan_checks builds it, so scripts/test can run it again in a ThreadSanitizer build.

function(tidewell_module target)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${target} STATIC ${M_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
endfunction()

function(tidewell_test target)
  if(NOT TIDEWELL_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "TSAN" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(T_TSAN)
    list(APPEND T_LABELS tsan)
    set_property(GLOBAL APPEND PROPERTY TIDEWELL_TSAN_TARGETS ${target})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    TIDEWELL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TIDEWELL_TESTPEERS_DIR="${PROJECT_SOURCE_DIR}/testpeers")
  # gtest_discover_tests flattens list values, so the labels travel as one word ("unit-tsan");
  # ctest -L matches labels as regular expressions, so -L unit and -L tsan both select it.
  list(JOIN T_LABELS "-" labels)
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT})
endfunction()
