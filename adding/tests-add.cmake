# tidewell_test(...) targets linking adding
# The batch job and the substation walk, without a window.
tidewell_test(adding_job_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/BatchJobTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/SubstationWalkTest.cpp
  DEPS adding)
if(TARGET adding_job_tests)
  target_include_directories(adding_job_tests PRIVATE ${PROJECT_SOURCE_DIR}/platform/tests)
endif()

# Adding by address: the window-free rules.
tidewell_test(adding_manual_rules_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ManualAddRulesTest.cpp
  DEPS adding)
if(TARGET adding_manual_rules_tests)
  target_include_directories(adding_manual_rules_tests PRIVATE ${PROJECT_SOURCE_DIR}/platform/tests)
endif()

# Adding by address against the CGI test camera and the TAVU test server.
tidewell_test(adding_manual_flow_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ManualAddFlowTest.cpp
  DEPS adding testpeers
  LABELS peer)
if(TARGET adding_manual_flow_tests)
  target_include_directories(adding_manual_flow_tests PRIVATE ${PROJECT_SOURCE_DIR}/platform/tests
                             ${PROJECT_SOURCE_DIR}/devices/tests)
endif()

# The add-by-address screen, offscreen, against the CGI test camera.
tidewell_test(adding_manual_screen_tests
  SOURCES
    ${PROJECT_SOURCE_DIR}/platform/ui/tests/UITestMain.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/ManualAddScreenTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/ManualAddRotationTest.cpp
  DEPS adding livelayoutscreen testpeers Qt6::Test
  LABELS gui peer
  OFFSCREEN)
if(TARGET adding_manual_screen_tests)
  target_include_directories(adding_manual_screen_tests PRIVATE ${PROJECT_SOURCE_DIR}/platform/ui/tests
                             ${PROJECT_SOURCE_DIR}/platform/tests)
endif()
