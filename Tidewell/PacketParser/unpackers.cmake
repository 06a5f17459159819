# The MPEG-4 video RTP unpacker and the RTP audio unpackers (AAC, AMR, G.711, G.726): hooks of
# the media-unpack engine that the RTSP container's component drives (src/MediaUnpackMP4V.cpp,
# src/MediaUnpackAudio.cpp).
set(TIDEWELL_PP_UNPACKERS_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/MediaUnpackMP4V.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/MediaUnpackAudio.cpp)

add_library(tidewell_pp_unpackers OBJECT ${TIDEWELL_PP_UNPACKERS_SOURCES})
target_include_directories(tidewell_pp_unpackers PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(tidewell_pp_unpackers PUBLIC tidewell_osisolate tidewell_textutil Boost::iostreams)

# Each unpacker's tests with an in-suite run of its fuzz entry (one entry per executable).
tidewell_test(tidewell_pp_mp4v_tests
  SOURCES
    tests/MediaUnpackMP4VTest.cpp
    tests/MP4VUnpackMutationTest.cpp
    tests/fuzz/MP4VUnpackFuzz.cpp
  DEPS tidewell_packetparser tidewell_frameheader_testsupport testpeers_avcheck
  LABELS unit)
tidewell_test(tidewell_pp_audio_tests
  SOURCES
    tests/MediaUnpackAudioTest.cpp
    tests/AudioUnpackMutationTest.cpp
    tests/fuzz/AudioUnpackFuzz.cpp
  DEPS tidewell_packetparser tidewell_frameheader_testsupport
  LABELS unit)
foreach(target tidewell_pp_mp4v_tests tidewell_pp_audio_tests)
  if(TARGET ${target})
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  endif()
endforeach()

# libFuzzer targets for longer runs (clang only, a build of its own with -DTIDEWELL_FUZZ=ON):
# `MP4VUnpackFuzz_run`, `AudioUnpackFuzz_run`.
foreach(fuzzer MP4VUnpackFuzz AudioUnpackFuzz)
  tidewell_fuzzer(${fuzzer}
    SOURCES tests/fuzz/${fuzzer}.cpp ${TIDEWELL_PP_UNPACKERS_SOURCES} src/PacketParserJaskComponent.cpp src/LATMConfig.cpp
            ${TIDEWELL_PP_PARSERBASE_SOURCES} ${TIDEWELL_PP_FRAMEHEADER_SOURCES} ${TIDEWELL_CODECREADERS_READER_SOURCES}
            src/MySizeDetect.cpp
    INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/support
    LIBS tidewell_osisolate tidewell_textutil Boost::iostreams)
endforeach()
