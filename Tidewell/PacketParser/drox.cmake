# The Drox data unpacker (the engine's hook for unpack type 5, src/DroxUnpack.cpp) and the Drox
# parser with its components (src/PacketParserDrox.cpp).
set(TIDEWELL_PP_DROX_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/DroxUnpack.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PacketParserDrox.cpp)

add_library(tidewell_pp_drox OBJECT ${TIDEWELL_PP_DROX_SOURCES})
target_include_directories(tidewell_pp_drox PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(tidewell_pp_drox PUBLIC tidewell_osisolate tidewell_textutil Boost::iostreams)

tidewell_test(tidewell_pp_drox_tests
  SOURCES
    tests/DroxUnpackTest.cpp
    tests/PacketParserDroxTest.cpp
    tests/DroxMutationTest.cpp
    tests/fuzz/DroxFuzz.cpp
  DEPS tidewell_packetparser tidewell_frameheader_testsupport testpeers_avcheck
  LABELS unit)
if(TARGET tidewell_pp_drox_tests)
  target_include_directories(tidewell_pp_drox_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
endif()

# libFuzzer target over the Drox parser's inputPacket, for longer runs (clang only, a build of
# its own with -DTIDEWELL_FUZZ=ON, as for FrameHeaderFuzz): `DroxFuzz_run`.
tidewell_fuzzer(DroxFuzz
  SOURCES tests/fuzz/DroxFuzz.cpp ${TIDEWELL_PP_DROX_SOURCES} ${TIDEWELL_PP_PARSERBASE_SOURCES}
          ${TIDEWELL_PP_FRAMEHEADER_SOURCES}
  INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests
  LIBS tidewell_osisolate tidewell_textutil Boost::iostreams)
