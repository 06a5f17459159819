# list(APPEND ADDING_SOURCES ...) and list(APPEND ADDING_DEPS ...)
list(APPEND ADDING_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/AddingLog.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/BatchJob.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/SubstationWalk.cpp)
list(APPEND ADDING_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/ManualAddRules.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/ManualAddFlow.cpp)
list(APPEND ADDING_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/ManualAddDeviceIPViewController.cpp)
list(APPEND ADDING_DEPS appshell)
