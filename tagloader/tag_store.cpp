/*
 * Takes a temporary file through create, write and commit, with discard as the way out at any
 * point. fd_ and temp_ record what is still to be closed or unlinked, so discard can be repeated
 * and the destructor simply calls it.
 */
#include "tag_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "stream_io.h"

namespace tagloader {

TagStore::~TagStore() {
  discard();
}

bool TagStore::create() {
  std::vector<char> tmpl(final_.begin(), final_.end());
  for (char c : std::string(".XXXXXX")) tmpl.push_back(c);
  tmpl.push_back('\0');
  // mkstemp fills in the X's in place, hence the writable, null-terminated copy of the path.
  fd_ = ::mkstemp(tmpl.data());
  if (fd_ < 0) return false;
  temp_ = tmpl.data();
  // The same permissions a plain create would give.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd_, 0666 & ~mask);
  return true;
}

bool TagStore::write(const std::uint8_t* data, std::size_t size) {
  if (ok_ && !write_all(fd_, data, size)) ok_ = false;
  return ok_;
}

bool TagStore::commit() {
  if (fd_ < 0) return false;
  ok_ = ok_ && ::fsync(fd_) == 0;
  // close stands first so that it runs even after a failed write or fsync.
  ok_ = (::close(fd_) == 0) && ok_;
  fd_ = -1;
  if (ok_ && std::rename(temp_.c_str(), final_.c_str()) == 0) {
    temp_.clear();
    return true;
  }
  discard();
  return false;
}

void TagStore::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

}  // namespace tagloader
