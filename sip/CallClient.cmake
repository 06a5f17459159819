# The call client's tests, the RTP sender's and the mu-law encoder's (included from CMakeLists.txt).

# The RTP sender and the mu-law encoder: headers and timestamps, what reaches a real receiver, and
# the encoder against sox.
tidewell_test(sip_rtp_tests
  SOURCES
    tests/RTPRTCPTest.cpp
    tests/G711Test.cpp
  DEPS sip testpeers
  LABELS unit peer)

# The call client's own pieces without a user agent: the SDP offer and answer, URIs, the checks
# of the configuration and the RTP path to a real receiver.
tidewell_test(sip_client_tests
  SOURCES tests/SIPUAClientTest.cpp
  DEPS sip testpeers
  LABELS unit peer)
if(TARGET sip_client_tests)
  target_include_directories(sip_client_tests PRIVATE ${PROJECT_SOURCE_DIR}/Tidewell/osisolate/src)
endif()

# The call client over the real user agent: sipp as the camera (testpeers/sip/talk_uas*.xml) and
# as a stranger, the RTP sink, dnsmasq as the name server; its lock between the stepping thread
# and a hang-up from another also under ThreadSanitizer.
tidewell_test(sip_client_call_tests
  SOURCES tests/SIPUAClientCallTest.cpp
  DEPS sip testpeers
  LABELS peer
  TIMEOUT 300
  TSAN)
