# The configuration screen's decisions, headless.
tidewell_test(adding_config_rules_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/DeviceConfigRulesTest.cpp
  DEPS adding)

# The stream popover on Qt's offscreen platform.
tidewell_test(adding_camera_setting_tests
  SOURCES
    ${PROJECT_SOURCE_DIR}/platform/ui/tests/UITestMain.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/CameraSettingTest.cpp
  DEPS adding Qt6::Test
  LABELS gui
  OFFSCREEN)
if(TARGET adding_camera_setting_tests)
  target_include_directories(adding_camera_setting_tests PRIVATE ${PROJECT_SOURCE_DIR}/platform/ui/tests)
endif()

# The configuration screen on Qt's offscreen platform against the CGI test camera and the TAVU
# test server.
tidewell_test(adding_config_screen_tests
  SOURCES
    ${PROJECT_SOURCE_DIR}/platform/ui/tests/UITestMain.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/DeviceConfigScreenTest.cpp
  DEPS adding testpeers Qt6::Test
  LABELS gui peer
  TIMEOUT 300
  OFFSCREEN)
if(TARGET adding_config_screen_tests)
  target_include_directories(adding_config_screen_tests PRIVATE ${PROJECT_SOURCE_DIR}/platform/ui/tests
                             ${PROJECT_SOURCE_DIR}/platform/tests)
endif()
