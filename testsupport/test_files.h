// Small file and data helpers shared by tests that drive real programs.
#pragma once

#include <cstddef>
#include <string>

namespace testing_support {

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);
// n bytes from a seeded generator: the same seed gives the same bytes.
std::string random_bytes(std::size_t n, unsigned seed);

}  // namespace testing_support
