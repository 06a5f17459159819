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
# its own with -DTIDEWELL_FUZZ=ON, as for FrameHeaderFuzz):
#   build/fuzz/Tidewell/PacketParser/DroxFuzz -max_total_time=600
if(TIDEWELL_FUZZ)
  add_executable(DroxFuzz tests/fuzz/DroxFuzz.cpp ${TIDEWELL_PP_DROX_SOURCES} ${TIDEWELL_PP_PARSERBASE_SOURCES}
                          ${TIDEWELL_PP_FRAMEHEADER_SOURCES})
  target_include_directories(DroxFuzz PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(DroxFuzz PRIVATE tidewell_osisolate tidewell_textutil Boost::iostreams)
  target_compile_options(DroxFuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
                                          -fno-omit-frame-pointer)
  target_link_options(DroxFuzz PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
