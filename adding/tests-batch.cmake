# tidewell_test(...) targets linking adding
# The LAN list's rules, without a window.
tidewell_test(adding_batch_rules_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/BatchAddRulesTest.cpp
  DEPS adding)
if(TARGET adding_batch_rules_tests)
  target_include_directories(adding_batch_rules_tests PRIVATE ${PROJECT_SOURCE_DIR}/platform/tests)
endif()

# The LAN-list add flow against CGI test cameras on 127.0.0.x and the TAVU test server.
tidewell_test(adding_batch_flow_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/BatchAddFlowTest.cpp
  DEPS adding testpeers
  LABELS peer)
if(TARGET adding_batch_flow_tests)
  target_include_directories(adding_batch_flow_tests PRIVATE ${PROJECT_SOURCE_DIR}/platform/tests
                             ${PROJECT_SOURCE_DIR}/devices/tests)
endif()

# The entry, the row and the LAN list, offscreen, against the LAN responder and CGI test cameras.
tidewell_test(adding_batch_screen_tests
  SOURCES
    ${PROJECT_SOURCE_DIR}/platform/ui/tests/UITestMain.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/BatchAddScreenTest.cpp
  DEPS adding livelayoutscreen testpeers Qt6::Test
  LABELS gui peer
  OFFSCREEN)
if(TARGET adding_batch_screen_tests)
  target_include_directories(adding_batch_screen_tests PRIVATE ${PROJECT_SOURCE_DIR}/platform/ui/tests
                             ${PROJECT_SOURCE_DIR}/platform/tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
endif()

# A camera added from the LAN list streams in its new tile: the LAN responder, CGI test cameras
# and the RTSP test peer behind them, through the layout screen, offscreen.
tidewell_test(adding_batch_stream_tests
  SOURCES
    ${PROJECT_SOURCE_DIR}/platform/ui/tests/UITestMain.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/BatchAddStreamTest.cpp
  DEPS adding livelayoutscreen livedevicefacts testpeers Qt6::Test
  LABELS gui peer
  TIMEOUT 300
  OFFSCREEN)
if(TARGET adding_batch_stream_tests)
  target_include_directories(adding_batch_stream_tests PRIVATE ${PROJECT_SOURCE_DIR}/platform/ui/tests
                             ${PROJECT_SOURCE_DIR}/platform/tests ${CMAKE_CURRENT_SOURCE_DIR}/tests)
endif()
