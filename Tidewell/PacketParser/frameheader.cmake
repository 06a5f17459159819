# The media frame header: reader, TLV extension items and writer (src/DataPacket*.cpp).
set(TIDEWELL_PP_FRAMEHEADER_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/DataPacket.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/DataPacketTLV.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/DataPacketWrite.cpp)

add_library(tidewell_pp_frameheader OBJECT ${TIDEWELL_PP_FRAMEHEADER_SOURCES})
target_include_directories(tidewell_pp_frameheader PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(tidewell_pp_frameheader PUBLIC tidewell_osisolate)

# Frame-header building for tests of any module (FrameHeaderBuilder.h), in step with
# testpeers/frameheader.py, which fake devices use.
add_library(tidewell_frameheader_testsupport INTERFACE)
target_include_directories(tidewell_frameheader_testsupport INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/tests/support)
target_link_libraries(tidewell_frameheader_testsupport INTERFACE tidewell_packetparser)

tidewell_test(tidewell_pp_frameheader_tests
  SOURCES
    tests/DataPacketReadTest.cpp
    tests/DataPacketTLVTest.cpp
    tests/DataPacketWriteTest.cpp
    tests/FrameHeaderPythonTest.cpp
    tests/FrameHeaderMutationTest.cpp
    tests/FrameHeaderSeeds.cpp
    tests/fuzz/FrameHeaderFuzz.cpp
  DEPS tidewell_packetparser tidewell_frameheader_testsupport)

# libFuzzer target for longer runs. Needs clang and a build of its own:
#   CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DTIDEWELL_FUZZ=ON -DTIDEWELL_SANITIZE=ON
#   cmake --build build/fuzz --target FrameHeaderFuzz_run
# The run first writes the unit tests' seed table into its corpus (FrameHeaderFuzzCorpus, from
# FrameHeaderSeeds).
option(TIDEWELL_FUZZ "Build the libFuzzer targets (clang only)" OFF)
tidewell_fuzzer(FrameHeaderFuzz
  SOURCES tests/fuzz/FrameHeaderFuzz.cpp ${TIDEWELL_PP_FRAMEHEADER_SOURCES}
  INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/src
  LIBS tidewell_osisolate)
if(TIDEWELL_FUZZ)
  add_executable(FrameHeaderFuzzSeeds tests/fuzz/FrameHeaderFuzzSeeds.cpp tests/FrameHeaderSeeds.cpp
                                      ${TIDEWELL_PP_FRAMEHEADER_SOURCES})
  target_include_directories(FrameHeaderFuzzSeeds PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
                                                          ${CMAKE_CURRENT_SOURCE_DIR}/tests
                                                          ${CMAKE_CURRENT_SOURCE_DIR}/tests/support)
  target_link_libraries(FrameHeaderFuzzSeeds PRIVATE tidewell_osisolate)
  add_custom_target(FrameHeaderFuzzCorpus
    COMMAND FrameHeaderFuzzSeeds ${CMAKE_CURRENT_BINARY_DIR}/FrameHeaderFuzz_corpus
    DEPENDS FrameHeaderFuzzSeeds
    COMMENT "Writing the frame-header seed corpus")
  add_dependencies(FrameHeaderFuzz_run FrameHeaderFuzzCorpus)
endif()
