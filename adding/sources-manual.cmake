# list(APPEND ADDING_SOURCES ...) and list(APPEND ADDING_DEPS ...)
# Adding one device to the cloud account by its ID, typed or read from a QR code.
list(APPEND ADDING_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/CloudIDEntry.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/ManualAddCameraViewController.cpp)
list(APPEND ADDING_DEPS appshell platform_qr remotelogger)
