# tidewell_test(...) targets linking adding
