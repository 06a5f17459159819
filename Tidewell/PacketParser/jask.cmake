# The RTSP container parser and its component parser (src/PacketParserJask.cpp,
# src/PacketParserJaskComponent.cpp): payload map, the device's RTP header extension, time
# stamps, and one component per media kind (H.264/HEVC parsers or the unpack-engine component);
# AAC in LATM is unpacked for the AAC unpacker (src/LATMConfig.cpp).
set(TIDEWELL_PP_JASK_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PacketParserJask.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PacketParserJaskComponent.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/LATMConfig.cpp)

add_library(tidewell_pp_jask OBJECT ${TIDEWELL_PP_JASK_SOURCES})
target_include_directories(tidewell_pp_jask PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(tidewell_pp_jask PUBLIC tidewell_osisolate tidewell_textutil Boost::iostreams)

tidewell_test(tidewell_pp_jask_tests
  SOURCES
    tests/PacketParserJaskTest.cpp
    tests/PacketParserJaskComponentTest.cpp
    tests/LATMTest.cpp
    tests/AudioRtpmapNameTest.cpp
    tests/JaskMutationTest.cpp
    tests/RtpPacketErrorTest.cpp
    tests/fuzz/JaskFuzz.cpp
  DEPS tidewell_packetparser tidewell_frameheader_testsupport
  LABELS unit)
if(TARGET tidewell_pp_jask_tests)
  target_include_directories(tidewell_pp_jask_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
endif()

# libFuzzer target over the container's inputPacket with a fixed payload map, for longer runs
# (clang only, a build of its own with -DTIDEWELL_FUZZ=ON, as for FrameHeaderFuzz): `JaskFuzz_run`.
tidewell_fuzzer(JaskFuzz
  SOURCES tests/fuzz/JaskFuzz.cpp ${TIDEWELL_PP_JASK_SOURCES} ${TIDEWELL_PP_H26X_SOURCES} ${TIDEWELL_PP_UNPACKERS_SOURCES}
          ${TIDEWELL_PP_JPEG_SOURCES} ${TIDEWELL_PP_PARSERBASE_SOURCES} ${TIDEWELL_PP_FRAMEHEADER_SOURCES}
          ${TIDEWELL_CODECREADERS_READER_SOURCES} src/MySizeDetect.cpp
  INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/support
  LIBS tidewell_osisolate tidewell_textutil Boost::iostreams)

# AAC in LATM (the SDP's parameters, the StreamMuxConfig and the audio mux elements) through its
# fuzz entry inside ctest: its seeds (tests/fuzz/seeds/LATMFuzz, written by the GStreamer LATM peer
# test with TIDEWELL_FUZZ_SEED_DIR set, and the LATM tests' elements), a fixed stream of their
# mutations and the inputs kept from fuzzing; and its libFuzzer target over the same container
# (clang only, a build of its own with -DTIDEWELL_FUZZ=ON): `LATMFuzz_run`.
tidewell_test(tidewell_pp_latm_fuzz_tests
  SOURCES tests/LATMFuzzTest.cpp tests/fuzz/LATMFuzz.cpp
  DEPS tidewell_packetparser
  LABELS unit)
tidewell_fuzzer(LATMFuzz
  SOURCES tests/fuzz/LATMFuzz.cpp ${TIDEWELL_PP_JASK_SOURCES} ${TIDEWELL_PP_H26X_SOURCES} ${TIDEWELL_PP_UNPACKERS_SOURCES}
          ${TIDEWELL_PP_JPEG_SOURCES} ${TIDEWELL_PP_PARSERBASE_SOURCES} ${TIDEWELL_PP_FRAMEHEADER_SOURCES}
          ${TIDEWELL_CODECREADERS_READER_SOURCES} src/MySizeDetect.cpp
  INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests
  LIBS tidewell_osisolate tidewell_textutil Boost::iostreams
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/seeds/LATMFuzz)
