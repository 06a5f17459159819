# The packet parser base, the media-unpack engine and its frame accumulation (src/PacketParser.cpp,
# src/MediaUnpack.cpp).
set(TIDEWELL_PP_PARSERBASE_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PacketParser.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/MediaUnpack.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/IStreamerBase.cpp)

add_library(tidewell_pp_parserbase OBJECT ${TIDEWELL_PP_PARSERBASE_SOURCES})
target_include_directories(tidewell_pp_parserbase PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(tidewell_pp_parserbase PUBLIC tidewell_osisolate)

tidewell_test(tidewell_pp_parserbase_tests
  SOURCES
    tests/PacketParserTest.cpp
    tests/MediaUnpackTest.cpp
    tests/ParserBaseMutationTest.cpp
    tests/fuzz/ParserBaseFuzz.cpp
  DEPS tidewell_packetparser tidewell_frameheader_testsupport)
if(TARGET tidewell_pp_parserbase_tests)
  target_include_directories(tidewell_pp_parserbase_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
endif()

# libFuzzer target over parseRTPHeader and the engine's input path, for longer runs (clang only,
# a build of its own with -DTIDEWELL_FUZZ=ON, as for FrameHeaderFuzz): `ParserBaseFuzz_run`.
tidewell_fuzzer(ParserBaseFuzz
  SOURCES tests/fuzz/ParserBaseFuzz.cpp ${TIDEWELL_PP_PARSERBASE_SOURCES} ${TIDEWELL_PP_FRAMEHEADER_SOURCES}
  INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests
  LIBS tidewell_osisolate)
