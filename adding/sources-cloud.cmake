# list(APPEND ADDING_SOURCES ...) and list(APPEND ADDING_DEPS ...)
# The shared tail of a cloud add: portal replies, credentials, route updates and tiles.
list(APPEND ADDING_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/CloudAddFlow.cpp)
