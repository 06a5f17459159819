# The credential screen's attempts against the CGI test cameras and the TAVU test server.
tidewell_test(adding_auth_flow_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/AuthenticationFlowTest.cpp
  DEPS adding testpeers
  LABELS peer)
if(TARGET adding_auth_flow_tests)
  target_include_directories(adding_auth_flow_tests PRIVATE ${PROJECT_SOURCE_DIR}/platform/tests
                             ${PROJECT_SOURCE_DIR}/devices/tests)
endif()

# The credential screen, offscreen, against CGI test cameras.
tidewell_test(adding_auth_screen_tests
  SOURCES
    ${PROJECT_SOURCE_DIR}/platform/ui/tests/UITestMain.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/AuthenticationScreenTest.cpp
  DEPS adding testpeers Qt6::Test
  LABELS gui peer
  OFFSCREEN)
if(TARGET adding_auth_screen_tests)
  target_include_directories(adding_auth_screen_tests PRIVATE ${PROJECT_SOURCE_DIR}/platform/ui/tests
                             ${PROJECT_SOURCE_DIR}/platform/tests)
endif()
