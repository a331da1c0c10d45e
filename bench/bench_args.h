// Command-line checks shared by the benchmarks: an unknown option or a bad
// value prints the usage and stops before anything is measured or started.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench_args {

inline bool IsHelp(const char* arg) {
  return std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0;
}

// -h/--help asked for the usage (status 0); anything else is a mistake
// (status 2, with what was wrong on the line before).
[[noreturn]] inline void Usage(const char* usage, const char* wrong = nullptr) {
  if (wrong == nullptr) {
    std::fputs(usage, stdout);
    std::exit(0);
  }
  std::fprintf(stderr, "%s\n%s", wrong, usage);
  std::exit(2);
}

// A benchmark that takes no arguments refuses every one.
inline void NoArguments(int argc, char** argv, const char* usage) {
  if (argc == 2 && IsHelp(argv[1])) Usage(usage);
  if (argc > 1) {
    char line[256];
    std::snprintf(line, sizeof line, "unknown argument %s", argv[1]);
    Usage(usage, line);
  }
}

// A whole number from min to max, written in decimal or 0x hex.
inline unsigned long long Count(const char* text, unsigned long long min, unsigned long long max,
                                const char* usage) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (text[0] == '-' || end == text || *end != '\0' || errno != 0 || v < min || v > max) {
    char line[256];
    std::snprintf(line, sizeof line, "bad value %s (a number from %llu to %llu)", text, min, max);
    Usage(usage, line);
  }
  return v;
}

// A number of seconds above 0 and at most max.
inline double Seconds(const char* text, double max, const char* usage) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno != 0 || !(v > 0) || v > max) {
    char line[256];
    std::snprintf(line, sizeof line, "bad value %s (seconds above 0, at most %g)", text, max);
    Usage(usage, line);
  }
  return v;
}

}  // namespace bench_args
