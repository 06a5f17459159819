# tidewell_test(...) targets linking adding
# The cloud add flow against the portal fixture, with the route reports posted as the engine does.
tidewell_test(adding_cloud_flow_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/CloudAddFlowTest.cpp
  DEPS adding testpeers
  LABELS peer)
if(TARGET adding_cloud_flow_tests)
  target_include_directories(adding_cloud_flow_tests PRIVATE ${PROJECT_SOURCE_DIR}/platform/tests
                             ${PROJECT_SOURCE_DIR}/devices/tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
endif()
