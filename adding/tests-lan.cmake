# The LAN search's reply parser: the table, a bounded fuzz loop and the kept fuzz inputs.
tidewell_test(addingsearch_message_tests
  SOURCES tests/DRMSearchMessageTest.cpp tests/fuzz/DRMSearchFuzz.cpp
  DEPS addingsearch
  LABELS unit)
# The search against the LAN responder (testpeers/lan_camera.py) on loopback.
tidewell_test(addingsearch_client_tests
  SOURCES tests/DRMSearchClientTest.cpp
  DEPS addingsearch testpeers
  LABELS peer
  TSAN)
# A true broadcast inside a private network namespace (its own main enters it first).
tidewell_test(addingsearch_broadcast_tests
  SOURCES tests/DRMSearchBroadcastTest.cpp
  DEPS addingsearch testpeers
  LABELS peer)

# libFuzzer target over the reply parser (clang, -DTIDEWELL_FUZZ=ON): `DRMSearchFuzz_run`.
tidewell_fuzzer(DRMSearchFuzz
  SOURCES tests/fuzz/DRMSearchFuzz.cpp src/DRMSearchMessage.cpp
  INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/src)
