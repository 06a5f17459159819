# The JPEG family and the metadata parser (src/ServerPush.cpp, src/PacketParserMJPG.cpp,
# src/PacketParserRTPOverJPG.cpp, src/PacketParserMetaData.cpp): MJPEG server push through the
# engine's server-push hook, RTP/JPEG (RFC 2435) and the metadata stream of the RTSP container.
set(TIDEWELL_PP_JPEG_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/ServerPush.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PacketParserMJPG.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PacketParserRTPOverJPG.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PacketParserMetaData.cpp)

add_library(tidewell_pp_jpeg OBJECT ${TIDEWELL_PP_JPEG_SOURCES})
target_include_directories(tidewell_pp_jpeg PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(tidewell_pp_jpeg PUBLIC tidewell_osisolate tidewell_textutil Boost::iostreams)

# Unit tests with crafted inputs and captured JPEG pictures (tests/data), the decode of every
# rebuilt picture with libavcodec, and an in-suite run of the three fuzz entries.
tidewell_test(tidewell_pp_jpeg_tests
  SOURCES
    tests/ServerPushTest.cpp
    tests/PacketParserRTPOverJPGTest.cpp
    tests/PacketParserMetaDataTest.cpp
    tests/JpegFuzzSuite.cpp
    tests/fuzz/ServerPushFuzz.cpp
    tests/fuzz/RTPOverJPGFuzz.cpp
    tests/fuzz/MetaDataFuzz.cpp
  DEPS tidewell_packetparser tidewell_frameheader_testsupport testpeers_avcheck
  LABELS unit)
if(TARGET tidewell_pp_jpeg_tests)
  target_include_directories(tidewell_pp_jpeg_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_compile_definitions(tidewell_pp_jpeg_tests PRIVATE
    JPEG_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data" TIDEWELL_FUZZ_IN_SUITE=1)
endif()

# libFuzzer targets, one per parser, for longer runs (clang only, a build of its own with
# -DTIDEWELL_FUZZ=ON, as for FrameHeaderFuzz): `ServerPushFuzz_run` ...
if(TIDEWELL_FUZZ)
  # The RTP/JPEG and metadata parsers run as components of the RTSP container, whose fragment
  # comes later: the targets are made once the whole folder is read.
  function(tidewell_jpeg_fuzzers)
    foreach(fuzzer ServerPushFuzz RTPOverJPGFuzz MetaDataFuzz)
      tidewell_fuzzer(${fuzzer}
        SOURCES tests/fuzz/${fuzzer}.cpp ${TIDEWELL_PP_JPEG_SOURCES} ${TIDEWELL_PP_JASK_SOURCES}
                ${TIDEWELL_PP_H26X_SOURCES} ${TIDEWELL_PP_UNPACKERS_SOURCES} ${TIDEWELL_PP_PARSERBASE_SOURCES}
                ${TIDEWELL_PP_FRAMEHEADER_SOURCES} ${TIDEWELL_CODECREADERS_READER_SOURCES} src/MySizeDetect.cpp
        INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests
        LIBS tidewell_osisolate tidewell_textutil Boost::iostreams)
    endforeach()
  endfunction()
  cmake_language(DEFER CALL tidewell_jpeg_fuzzers)
endif()
