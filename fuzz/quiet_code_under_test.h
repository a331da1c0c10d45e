// Silences the code under test without silencing libFuzzer.
#pragma once

#include <cstdio>

// The code under test writes its diagnostics through the C library's stdout
// and stderr streams: point those at /dev/null. libFuzzer prints its
// statistics and reports through the stream it took at start, and sanitizer
// reports go to descriptor 2 directly, so both stay visible.
inline void quiet_code_under_test() {
  static FILE* null_stream = std::fopen("/dev/null", "w");
  if (!null_stream) return;
  stderr = null_stream;
  stdout = null_stream;
}
