# list(APPEND ADDING_SOURCES ...) and list(APPEND ADDING_DEPS ...)
# Adding from the LAN list: the list's rules and the batch add flow, without a window.
list(APPEND ADDING_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/BatchAddRules.cpp)
list(APPEND ADDING_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/BatchAddFlow.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/CollectorReplies.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/LayoutReturn.cpp)
list(APPEND ADDING_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/DeviceTableViewCell.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/LanListViews.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/BatchAddDeviceIPViewController.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/AddCameraViewController.cpp)
