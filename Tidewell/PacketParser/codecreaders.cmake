# Codec readers: the bit-stream readers, the picture-size detectors and their handle, the
# MPEG-4 video header reader and the H.264/HEVC sequence parameter set readers.
set(TIDEWELL_CODECREADERS_READER_SOURCES
  src/BitReader.cpp
  src/BEBitReader.cpp
  src/SizeDetect.cpp
  src/SizeDetectHeaders.cpp
  src/MP4VHeader.cpp
  src/SPSReader.cpp)
add_library(tidewell_pp_codecreaders OBJECT ${TIDEWELL_CODECREADERS_READER_SOURCES} src/MySizeDetect.cpp)
target_include_directories(tidewell_pp_codecreaders PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(tidewell_pp_codecreaders PUBLIC tidewell_osisolate Boost::iostreams)

tidewell_test(tidewell_pp_codecreaders_tests
  SOURCES
    tests/BitReaderTest.cpp
    tests/BEBitReaderTest.cpp
    tests/SizeDetectTest.cpp
    tests/MySizeDetectTest.cpp
    tests/MP4VHeaderTest.cpp
    tests/SPSReaderTest.cpp
    tests/CodecVectorsTest.cpp
    tests/CodecReadersRandomTest.cpp
  DEPS tidewell_packetparser)
if(TARGET tidewell_pp_codecreaders_tests)
  target_compile_definitions(tidewell_pp_codecreaders_tests PRIVATE
    CODEC_VECTORS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
endif()

# libFuzzer targets over the readers, built with the readers' sources so that they are
# instrumented too. Clang only: configure a separate build with CC=clang CXX=clang++
# -DTIDEWELL_FUZZ=ON, then run e.g. `SPSReaderFuzz -max_total_time=600 corpus/ <seeds>` with the
# vectors of tests/data as seeds.
option(TIDEWELL_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
if(TIDEWELL_FUZZ)
  foreach(fuzzer SPSReaderFuzz SizeDetectFuzz MP4VHeaderFuzz)
    add_executable(${fuzzer} tests/fuzz/${fuzzer}.cpp ${TIDEWELL_CODECREADERS_READER_SOURCES})
    target_include_directories(${fuzzer} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_compile_options(${fuzzer} PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
    target_link_options(${fuzzer} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${fuzzer} PRIVATE Boost::iostreams)
  endforeach()
endif()
