// Whole-buffer reads and writes on descriptors, retried on interruption.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace tagloader {

// Reads until `size` bytes or end of input; the count read, or -1 on an error.
ssize_t read_full(int fd, std::uint8_t* buf, std::size_t size);

// Reads whatever is there (at most `size`); 0 at end of input, -1 on an error.
ssize_t read_some(int fd, std::uint8_t* buf, std::size_t size);

// Writes all of it; false on any failure.
bool write_all(int fd, const std::uint8_t* buf, std::size_t size);

// Reads the input to its end, so that a writer before us is never cut off.
void drain(int fd);

}  // namespace tagloader
