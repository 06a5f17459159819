# The Velk unpackers (the engine's hooks for unpack types 1 to 4, src/VelkUnpack.cpp) and the Velk
# parser with its components (src/PacketParserVelk.cpp).
set(TIDEWELL_PP_VELK_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/VelkUnpack.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PacketParserVelk.cpp)

add_library(tidewell_pp_velk OBJECT ${TIDEWELL_PP_VELK_SOURCES})
target_include_directories(tidewell_pp_velk PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(tidewell_pp_velk PUBLIC tidewell_osisolate tidewell_textutil Boost::iostreams)

tidewell_test(tidewell_pp_velk_tests
  SOURCES
    tests/VelkUnpackTest.cpp
    tests/VelkMutationTest.cpp
    tests/fuzz/VelkFuzz.cpp
  DEPS tidewell_packetparser tidewell_frameheader_testsupport testpeers_avcheck
  LABELS unit)
if(TARGET tidewell_pp_velk_tests)
  target_include_directories(tidewell_pp_velk_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
endif()

# libFuzzer target over the Velk parser's inputPacket, for longer runs (clang only, a build of
# its own with -DTIDEWELL_FUZZ=ON, as for FrameHeaderFuzz): `VelkFuzz_run`.
tidewell_fuzzer(VelkFuzz
  SOURCES tests/fuzz/VelkFuzz.cpp ${TIDEWELL_PP_VELK_SOURCES} ${TIDEWELL_PP_PARSERBASE_SOURCES}
          ${TIDEWELL_PP_FRAMEHEADER_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/src/BEBitReader.cpp
  INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests
  LIBS tidewell_osisolate tidewell_textutil Boost::iostreams)
