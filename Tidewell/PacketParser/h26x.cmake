# The H.264 and H.265/HEVC RTP parsers and the access-unit assembly they share
# (src/PacketParserH26x.cpp, src/PacketParserH264.cpp, src/PacketParserHEVC.cpp). The SDP's
# parameter sets are Base64, read with the decoder of tidewell_textutil.
set(TIDEWELL_PP_H26X_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PacketParserH26x.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PacketParserH264.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PacketParserHEVC.cpp)

add_library(tidewell_pp_h26x OBJECT ${TIDEWELL_PP_H26X_SOURCES})
target_include_directories(tidewell_pp_h26x PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(tidewell_pp_h26x PUBLIC tidewell_osisolate tidewell_textutil Boost::iostreams)

tidewell_test(tidewell_pp_h26x_tests
  SOURCES
    tests/PacketParserH264Test.cpp
    tests/PacketParserHEVCTest.cpp
    tests/PacketParserH26xDeviceHeaderTest.cpp
    tests/H26xFragmentCopyTest.cpp
  DEPS tidewell_packetparser tidewell_frameheader_testsupport)
if(TARGET tidewell_pp_h26x_tests)
  target_include_directories(tidewell_pp_h26x_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
endif()
