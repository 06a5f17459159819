# list(APPEND ADDING_SOURCES ...) and list(APPEND ADDING_DEPS ...)
# The shared tail of a cloud add: portal replies, credentials, route updates and tiles.
list(APPEND ADDING_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/CloudAddFlow.cpp)
# The LAN list of the cloud account (the usage log records the portal's unknown results).
list(APPEND ADDING_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/BatchAddCameraViewController.cpp)
list(APPEND ADDING_DEPS remotelogger)
