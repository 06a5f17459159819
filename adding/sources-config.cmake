# The configuration screen and the stream popover.
list(APPEND ADDING_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/DeviceConfigRules.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/DeviceConfigViewController.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/CameraSettingViewController.cpp)
list(APPEND ADDING_DEPS appcore)
