# The LAN device search (Qt-free): the probe, the reply parser and the search run.
tidewell_module(addingsearch
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/DRMSearchMessage.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/DRMSearchClient.cpp
  DEPS tidewell_osisolate Boost::system Threads::Threads)
list(APPEND ADDING_DEPS addingsearch)
