// Replacing board files safely.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace board {

// Writes contents to a new temporary file in the same folder as host_path,
// checks that every byte was written and the file closed cleanly, and renames
// it over host_path. A symbolic link at host_path is replaced, never followed.
// Returns true on success; on failure errno is set, the temporary file is
// removed and host_path is left as it was.
bool write_file_atomic(const std::string& host_path, std::string_view contents,
                       unsigned mode = 0644);

// Reads up to max_bytes of a file; empty optional when it cannot be opened.
std::optional<std::string> read_file(const std::string& host_path, size_t max_bytes = 1u << 20);

}  // namespace board
