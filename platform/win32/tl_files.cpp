// File helpers on POSIX calls; creation time comes from statx's birth time
// where the file system records it.
#include "tl_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace win32 {

std::string LocalAppDataFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A variable that is set but empty counts as unset.
  if (xdg && *xdg) return xdg;
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.local/share";
  return {};
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a folder counts as a folder.
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  // Anything that exists and is not a folder passes, including devices and sockets.
  return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& path) {
  if (path.empty()) return false;
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (DirectoryExists(p)) return true;
  size_t slash = p.find_last_of('/');
  // Parents are made first, by recursion: "/a/b" creates "/a" before itself. A slash at position 0
  // or no slash at all ends the recursion.
  if (slash != std::string::npos && slash > 0 && !ForceDirectories(p.substr(0, slash)))
    return false;
  // EEXIST covers another process creating the folder after the check above; a plain file of that
  // name still fails.
  return mkdir(p.c_str(), 0777) == 0 || (errno == EEXIST && DirectoryExists(p));
}

int64_t FileSize(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool DeleteFile(const std::string& path) {
  return unlink(path.c_str()) == 0;
}

namespace {
uint64_t CreationTime(const std::string& path) {
  struct statx sx {};
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) == 0) {
    // The returned mask tells whether the file system supplied a birth time; otherwise the
    // modification time stands in.
    const statx_timestamp& t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + t.tv_nsec;
  }
  return 0;
}
}  // namespace

std::vector<FileEntry> ListFiles(const std::string& folder, const std::string& suffix) {
  std::vector<FileEntry> out;
  std::string dir = folder.empty() ? "." : folder;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    // The name is copied because a later readdir call may overwrite the entry.
    std::string name = e->d_name;
    if (name.size() < suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    std::string full = dir + "/" + name;
    struct stat st {};
    // This drops subfolders, "." and "..", and files that vanished since they were listed.
    if (stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out.push_back(FileEntry{name, CreationTime(full)});
  }
  closedir(d);
  return out;
}

std::string ModuleFileName() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  // readlink adds no terminator, so the length it returned sets the string's size.
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace win32
