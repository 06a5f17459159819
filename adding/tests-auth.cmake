# The credential screen's attempts against the CGI test cameras and the TAVU test server.
tidewell_test(adding_auth_flow_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/AuthenticationFlowTest.cpp
  DEPS adding testpeers
  LABELS peer)
if(TARGET adding_auth_flow_tests)
  target_include_directories(adding_auth_flow_tests PRIVATE ${PROJECT_SOURCE_DIR}/platform/tests
                             ${PROJECT_SOURCE_DIR}/devices/tests)
endif()
