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
    tests/fuzz/SPSReaderFuzz.cpp
    tests/fuzz/SizeDetectFuzz.cpp
    tests/fuzz/MP4VHeaderFuzz.cpp
  DEPS tidewell_packetparser)
if(TARGET tidewell_pp_codecreaders_tests)
  target_compile_definitions(tidewell_pp_codecreaders_tests PRIVATE
    CODEC_VECTORS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data" TIDEWELL_FUZZ_IN_SUITE=1)
endif()

# libFuzzer targets over the readers, built with the readers' sources so that they are
# instrumented too (clang only, a build of its own with -DTIDEWELL_FUZZ=ON); `<name>_run` fuzzes
# with the vectors of tests/data as seeds.
option(TIDEWELL_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
foreach(fuzzer SPSReaderFuzz SizeDetectFuzz MP4VHeaderFuzz)
  tidewell_fuzzer(${fuzzer}
    SOURCES tests/fuzz/${fuzzer}.cpp ${TIDEWELL_CODECREADERS_READER_SOURCES}
    INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/src
    LIBS Boost::iostreams
    SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/data)
endforeach()
