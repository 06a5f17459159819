# tidewell_test(...) targets linking adding
# Typing and scanning a cloud device ID, without a window.
tidewell_test(adding_cloudid_rules_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/CloudIDEntryTest.cpp
  DEPS adding)

# The screen, offscreen, against the portal fixture, with QR pictures made by qrencode and the
# usage records read back from a UDP socket.
tidewell_test(adding_cloudid_screen_tests
  SOURCES
    ${PROJECT_SOURCE_DIR}/platform/ui/tests/UITestMain.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/ManualAddCameraScreenTest.cpp
  DEPS adding livelayoutscreen approlling logger remotelogger testpeers Qt6::Test
  LABELS gui peer
  OFFSCREEN)
if(TARGET adding_cloudid_screen_tests)
  target_include_directories(adding_cloudid_screen_tests PRIVATE ${PROJECT_SOURCE_DIR}/platform/ui/tests
                             ${PROJECT_SOURCE_DIR}/platform/tests ${PROJECT_SOURCE_DIR}/devices/tests
                             ${PROJECT_SOURCE_DIR}/app/logger/tests)
endif()
