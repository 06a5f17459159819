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

# The cloud account's LAN list, offscreen, against the LAN responder, the portal fixture and a
# UDP usage log.
tidewell_test(adding_cloud_screen_tests
  SOURCES
    ${PROJECT_SOURCE_DIR}/platform/ui/tests/UITestMain.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/CloudListScreenTest.cpp
  DEPS adding livelayoutscreen testpeers Qt6::Test
  LABELS gui peer
  OFFSCREEN)
if(TARGET adding_cloud_screen_tests)
  target_include_directories(adding_cloud_screen_tests PRIVATE ${PROJECT_SOURCE_DIR}/platform/ui/tests
                             ${PROJECT_SOURCE_DIR}/platform/tests ${PROJECT_SOURCE_DIR}/devices/tests
                             ${PROJECT_SOURCE_DIR}/app/logger/tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
endif()

# The cloud add flow against the application's rolling engine, its scripted register server and
# the route fixture.
tidewell_test(adding_cloud_rolling_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/CloudAddRollingTest.cpp
  DEPS adding approlling testpeers
  LABELS peer
  TIMEOUT 300)
if(TARGET adding_cloud_rolling_tests)
  target_include_directories(adding_cloud_rolling_tests PRIVATE ${PROJECT_SOURCE_DIR}/platform/tests
                             ${PROJECT_SOURCE_DIR}/devices/tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
endif()
