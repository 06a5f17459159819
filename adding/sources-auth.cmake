# The credential screen: its window-free attempts and its pages.
list(APPEND ADDING_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/AuthenticationFlow.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/AuthenticationView.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/AuthenticationViewController.cpp)
