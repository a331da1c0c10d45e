/*
 * Reads and writes whole files as raw bytes and makes repeatable test data; a file that cannot be
 * opened reads as empty.
 */
#include "test_files.h"

#include <fstream>
#include <random>
#include <sstream>

namespace testing_support {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  // Keeps the low 8 bits of each draw.
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

}  // namespace testing_support
