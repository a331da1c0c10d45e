// Stores a new OEM tag file so that a bad upload never replaces a good one:
// the bytes go to a temporary file beside it, which is renamed over the old
// file only when complete and written without error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tagloader {

class TagStore {
 public:
  explicit TagStore(std::string final_path) : final_(std::move(final_path)) {}
  ~TagStore();
  TagStore(const TagStore&) = delete;
  TagStore& operator=(const TagStore&) = delete;

  bool create();
  // false once any write has failed.
  bool write(const std::uint8_t* data, std::size_t size);
  // Flushes, closes and renames over the tag file; false (and discarded) on failure.
  bool commit();
  // Removes the temporary file; the old tag file stays.
  void discard();

 private:
  std::string final_;
  std::string temp_;
  int fd_ = -1;
  bool ok_ = true;
};

}  // namespace tagloader
