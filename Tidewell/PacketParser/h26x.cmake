# The H.264 and H.265/HEVC RTP parsers and the access-unit assembly they share
# (src/PacketParserH26x.cpp, src/PacketParserH264.cpp, src/PacketParserHEVC.cpp), and the reader of
# scalable H.264's scalability information (src/H264ScalabilityInfo.cpp). The SDP's
# parameter sets are Base64, read with the decoder of tidewell_textutil.
set(TIDEWELL_PP_H26X_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PacketParserH26x.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PacketParserH264.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/H264ScalabilityInfo.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PacketParserHEVC.cpp)

add_library(tidewell_pp_h26x OBJECT ${TIDEWELL_PP_H26X_SOURCES})
target_include_directories(tidewell_pp_h26x PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(tidewell_pp_h26x PUBLIC tidewell_osisolate tidewell_textutil Boost::iostreams)

tidewell_test(tidewell_pp_h26x_tests
  SOURCES
    tests/PacketParserH264Test.cpp
    tests/H264ScalabilityTest.cpp
    tests/PacketParserHEVCTest.cpp
    tests/PacketParserH26xDeviceHeaderTest.cpp
    tests/H26xFragmentCopyTest.cpp
    tests/H26xMutationTest.cpp
    tests/fuzz/H26xFuzz.cpp
  DEPS tidewell_packetparser tidewell_frameheader_testsupport)
if(TARGET tidewell_pp_h26x_tests)
  target_include_directories(tidewell_pp_h26x_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
endif()

# libFuzzer target over the H.264 and HEVC parsers' inputPacket on their own (the first input
# byte picks the codec and the settings), for longer runs (clang only, a build of its own with
# -DTIDEWELL_FUZZ=ON, as for FrameHeaderFuzz): `H26xFuzz_run`. Its seeds are H26xMutationTest's
# table, written out when that test runs with TIDEWELL_FUZZ_SEED_DIR set.
tidewell_fuzzer(H26xFuzz
  SOURCES tests/fuzz/H26xFuzz.cpp ${TIDEWELL_PP_H26X_SOURCES} ${TIDEWELL_PP_PARSERBASE_SOURCES}
          ${TIDEWELL_PP_FRAMEHEADER_SOURCES} ${TIDEWELL_CODECREADERS_READER_SOURCES}
  INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/src
  LIBS tidewell_osisolate tidewell_textutil Boost::iostreams)
