# tidewell_test(...) targets of the LAN search
