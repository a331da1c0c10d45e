#include "upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "crc16.h"
#include "eventloop.h"
#include "iobuf.h"
#include "param_save.h"
#include "popen_prio.h"
#include "sbp.h"
#include "wire.h"

namespace {

constexpr int kHeaderLoadType = 16;
constexpr int kHeaderSize = 28;  // big-endian, 4 bytes
constexpr int kHeaderCrc = 36;   // big-endian, 2 bytes
constexpr int kProductNameMax = 16;
constexpr int kDataHeader = 4;  // byte 0, load type, block number
constexpr size_t kCrcPiece = 1024;
constexpr size_t kLineMax = 255;

// A program whose output has ended, with the package file it was given.
struct child {
  pid_t pid;
  std::string file;
};

// A started program's output reader and its package file.
struct run {
  iobuf* reader;
  std::string file;
};

struct upload {
  int state = UPLOAD_IDLE;
  uint8_t header[UPLOAD_HEADER_SIZE] = {};
  int file = -1;  // the open upload file while receiving
  // The file's CRC as last computed; cleared by every block written, so a
  // stream of finishes does not read the whole package again each time.
  bool crc_known = false;
  uint16_t crc = 0;
  std::string line;
  bool line_held = false;
  int polls = 0;
  iobuf* reader = nullptr;            // output of the current upgrade program
  std::vector<run> runs;              // programs whose output is still read
  std::vector<child> children;        // ended or running programs not yet collected
  std::vector<std::string> finished;  // package files of collected programs
  unsigned run_count = 0;             // names each program's package file
  std::string upload_path = "/tmp/uploaded_file.bin";
  std::string program;
  std::string store_path;
};

upload g_upload;

bool load_type_ok(uint8_t t) {
  return t == UPLOAD_LOAD_TYPE_PROGRAM || t == UPLOAD_LOAD_TYPE_STORE;
}

uint32_t announced_size() {
  return read_u32_be(g_upload.header + kHeaderSize);
}

int refuse(uint8_t* payload, int len, int status) {
  payload[0] = static_cast<uint8_t>(status);
  return len;
}

int too_short(uint8_t* payload) {
  payload[0] = UPLOAD_TOO_SHORT;
  return 1;
}

void close_file() {
  if (g_upload.file >= 0) ::close(g_upload.file);
  g_upload.file = -1;
}

void drop_line() {
  g_upload.line.clear();
  g_upload.line_held = false;
}

// A fresh file every time: a symbolic link planted at the path is removed,
// never followed, and a program still installing an earlier package keeps
// its own file instead of seeing it truncated.
int create_upload_file(uint32_t size) {
  const char* path = g_upload.upload_path.c_str();
  if (::unlink(path) != 0 && errno != ENOENT) {
    std::fprintf(stderr, "Upload: unlink %s: %s\n", path, std::strerror(errno));
    return -1;
  }
  int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "Upload: open %s: %s\n", path, std::strerror(errno));
    return -1;
  }
  // Blocks never sent read as zeros, and the CRC always covers the announced size.
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    std::fprintf(stderr, "Upload: extend %s: %s\n", path, std::strerror(errno));
    ::close(fd);
    return -1;
  }
  return fd;
}

uint16_t file_crc(int fd, uint32_t size) {
  uint8_t piece[kCrcPiece];
  uint16_t crc = 0;
  uint32_t done = 0;
  while (done < size) {
    size_t want = size - done < kCrcPiece ? size - done : kCrcPiece;
    ssize_t n = ::pread(fd, piece, want, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    crc = crc16_update(piece, static_cast<size_t>(n), crc);
    done += static_cast<uint32_t>(n);
  }
  return crc;
}

bool write_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Copies the package into a temporary file beside the store path and renames
// it over the store path, so the stored package is always whole.
bool store_package(int src, uint32_t size) {
  if (g_upload.store_path.empty()) return false;
  std::string dir = g_upload.store_path.substr(0, g_upload.store_path.rfind('/'));
  if (!dir.empty() && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    std::perror("Upload: store folder");
    return false;
  }
  std::string temp = g_upload.store_path + ".tmp";
  ::unlink(temp.c_str());
  int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    std::perror("Upload: store");
    return false;
  }
  bool ok = true;
  uint8_t buf[64 * 1024];
  uint32_t done = 0;
  while (ok && done < size) {
    size_t want = size - done < sizeof buf ? size - done : sizeof buf;
    ssize_t n = ::pread(src, buf, want, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0 && write_all(out, buf, static_cast<size_t>(n));
    if (ok) done += static_cast<uint32_t>(n);
  }
  ok = ok && ::fsync(out) == 0;
  ok = (::close(out) == 0) && ok;
  ok = ok && ::rename(temp.c_str(), g_upload.store_path.c_str()) == 0;
  if (!ok) {
    std::perror("Upload: store");
    ::unlink(temp.c_str());
  }
  return ok;
}

// The command line holds only our own configured paths and the word "sbp",
// each quoted so that no character of them is read by the shell.
std::string shell_quote(const std::string& word) {
  std::string q = "'";
  for (char c : word) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// The checked package gets a name of its own before the program starts: a
// begin that follows at once recreates the upload file, and the program must
// still find the package whose CRC was checked, whenever it opens it.
std::string take_checked_package() {
  std::string name = g_upload.upload_path + "." + std::to_string(++g_upload.run_count);
  if (::rename(g_upload.upload_path.c_str(), name.c_str()) != 0) {
    std::fprintf(stderr, "Upload: rename %s: %s\n", g_upload.upload_path.c_str(),
                 std::strerror(errno));
    return {};
  }
  return name;
}

// Package files of programs that have ended and been collected go with the
// next upload, as the upload file always did.
void remove_finished_packages() {
  for (const std::string& f : g_upload.finished) ::unlink(f.c_str());
  g_upload.finished.clear();
}

bool start_program(eventloop* loop, const std::string& package) {
  if (g_upload.program.empty()) {
    errno = ENOENT;
    return false;
  }
  std::string command =
      "exec " + shell_quote(g_upload.program) + " " + shell_quote(package) + " sbp";
  int fd = popen_prio(command.c_str(), "r");
  if (fd < 0) return false;
  iobuf* reader = iobuf_alloc(fd, upload_status_line);
  if (!reader || eventloop_fd(loop, fd, iobuf_read_lines, reader) != 0) {
    int saved = errno;
    iobuf_free(reader);
    int pid = popen_prio_release(fd);
    if (pid > 0) g_upload.children.push_back({pid, package});
    errno = saved;
    return false;
  }
  eventloop_fd_shutdown_handler(loop, fd, upload_child_done);
  g_upload.reader = reader;
  g_upload.runs.push_back({reader, package});
  return true;
}

int poll_reply(uint8_t* payload, uint8_t load_type) {
  if (g_upload.line_held) {
    std::printf("Resp: %s\n", g_upload.line.c_str());
    size_t n = g_upload.line.size() < kLineMax ? g_upload.line.size() : kLineMax;
    payload[0] = UPLOAD_LINE;
    payload[1] = load_type;
    std::memcpy(payload + 2, g_upload.line.data(), n);
    payload[2 + n] = 0;
    drop_line();
    g_upload.polls = 0;
    return static_cast<int>(n + 3);
  }
  payload[1] = load_type;
  switch (g_upload.state) {
    case UPLOAD_SUCCEEDED:
      g_upload.state = UPLOAD_IDLE;
      payload[0] = UPLOAD_OK;
      return 2;
    case UPLOAD_RUNNING:
      if (++g_upload.polls <= UPLOAD_POLL_LIMIT) {
        payload[0] = UPLOAD_BUSY;
        write_u16_be(payload + 2, UPLOAD_BUSY_HINT);
        return 4;
      }
      break;
    default:
      break;
  }
  g_upload.state = UPLOAD_IDLE;
  payload[0] = UPLOAD_NOT_POSSIBLE;
  return 2;
}

}  // namespace

void upload_configure(const char* upload_file, const char* program, const char* store_file) {
  g_upload.upload_path = upload_file ? upload_file : "";
  g_upload.program = program ? program : "";
  g_upload.store_path = store_file ? store_file : "";
}

void upload_register_hooks(void) {
  static const sbp_upload_hooks hooks = {upload_begin, upload_data, upload_finish};
  sbp_set_upload_hooks(&hooks);
}

int upload_state(void) {
  return g_upload.state;
}

int upload_begin(uint8_t* payload, int len, const char* product_name) {
  if (len < UPLOAD_HEADER_SIZE) return too_short(payload);
  if (!load_type_ok(payload[kHeaderLoadType])) return refuse(payload, len, UPLOAD_BAD_LOAD_TYPE);
  if (std::strncmp(reinterpret_cast<const char*>(payload), product_name ? product_name : "",
                   kProductNameMax) != 0)
    return refuse(payload, len, UPLOAD_WRONG_PRODUCT);
  uint32_t size = read_u32_be(payload + kHeaderSize);
  if (size > UPLOAD_MAX_SIZE) return refuse(payload, len, UPLOAD_TOO_LARGE);

  close_file();
  remove_finished_packages();
  g_upload.crc_known = false;
  g_upload.file = create_upload_file(size);
  if (g_upload.file < 0) {
    g_upload.state = UPLOAD_IDLE;
    return refuse(payload, len, UPLOAD_NOT_POSSIBLE);
  }
  std::memcpy(g_upload.header, payload, UPLOAD_HEADER_SIZE);
  // A program still running from an earlier upload is abandoned: its lines
  // and its end no longer touch this upload.
  g_upload.reader = nullptr;
  drop_line();
  g_upload.state = UPLOAD_RECEIVING;
  payload[0] = UPLOAD_OK;
  return 3;
}

int upload_data(uint8_t* payload, int len) {
  if (len < kDataHeader || len > static_cast<int>(SBP_MAX_PAYLOAD)) return too_short(payload);
  if (!load_type_ok(payload[1])) return refuse(payload, len, UPLOAD_BAD_LOAD_TYPE);
  if (g_upload.state != UPLOAD_RECEIVING || g_upload.file < 0)
    return refuse(payload, len, UPLOAD_NOT_POSSIBLE);
  uint32_t size = announced_size();
  uint32_t offset = uint32_t{read_u16_be(payload + 2)} * UPLOAD_BLOCK_SIZE;
  if (offset >= size) return refuse(payload, len, UPLOAD_BEYOND_SIZE);
  size_t n = static_cast<size_t>(len - kDataHeader);
  if (size - offset < n) n = size - offset;
  ssize_t w;
  do {
    w = ::pwrite(g_upload.file, payload + kDataHeader, n, static_cast<off_t>(offset));
  } while (w < 0 && errno == EINTR);
  // Whatever reached the file, even in part, changes the package.
  if (w != 0) g_upload.crc_known = false;
  // A block that did not reach the file is not acknowledged.
  if (w != static_cast<ssize_t>(n)) {
    std::fprintf(stderr, "Upload: write block at %u: %s\n", offset,
                 w < 0 ? std::strerror(errno) : "short write");
    return refuse(payload, len, UPLOAD_NOT_POSSIBLE);
  }
  payload[0] = UPLOAD_OK;
  return 4;
}

int upload_finish(uint8_t* payload, int len, eventloop* loop) {
  if (len < 2) return too_short(payload);
  uint8_t load_type = payload[1];
  if (!load_type_ok(load_type)) return refuse(payload, len, UPLOAD_BAD_LOAD_TYPE);
  upload_reap();

  if (g_upload.state == UPLOAD_RECEIVING) {
    uint32_t size = announced_size();
    if (!g_upload.crc_known) {
      g_upload.crc = file_crc(g_upload.file, size);
      g_upload.crc_known = true;
    }
    uint16_t crc = g_upload.crc;
    uint16_t expected = read_u16_be(g_upload.header + kHeaderCrc);
    if (crc != expected) {
      std::printf("Upload: CRC %04x, expected %04x\n", crc, expected);
      payload[0] = UPLOAD_CRC_MISMATCH;
      payload[1] = load_type;
      return 2;
    }
    if (load_type == UPLOAD_LOAD_TYPE_STORE) {
      bool stored = store_package(g_upload.file, size);
      close_file();
      if (stored) ::unlink(g_upload.upload_path.c_str());
      param_autosave_arm();
      g_upload.state = UPLOAD_IDLE;
      payload[0] = stored ? UPLOAD_OK : UPLOAD_NOT_POSSIBLE;
      payload[1] = load_type;
      return 2;
    }
    close_file();
    std::string package = take_checked_package();
    if (package.empty()) {
      g_upload.state = UPLOAD_IDLE;
      payload[0] = UPLOAD_NOT_POSSIBLE;
      payload[1] = load_type;
      return 2;
    }
    if (!loop || !start_program(loop, package)) {
      std::fprintf(stderr, "popen_prio: %s\n", std::strerror(errno));
      ::unlink(package.c_str());
      g_upload.state = UPLOAD_IDLE;
      payload[0] = UPLOAD_NOT_POSSIBLE;
      payload[1] = load_type;
      return 2;
    }
    drop_line();
    g_upload.polls = 0;
    g_upload.state = UPLOAD_RUNNING;
  }
  return poll_reply(payload, load_type);
}

int upload_status_line(iobuf* reader, char* line, int len) {
  // Lines of a program from an earlier, abandoned run are not this run's.
  if (reader != g_upload.reader || g_upload.state != UPLOAD_RUNNING) return 0;
  if (std::strncmp(line, "Status:", 7) != 0 && std::strncmp(line, "Percent:", 8) != 0 &&
      std::strncmp(line, "Report:", 7) != 0)
    return 0;
  if (std::strncmp(line, "Status: OK", 10) == 0)
    g_upload.state = UPLOAD_SUCCEEDED;
  else if (std::strncmp(line, "Status: ERROR", 13) == 0)
    g_upload.state = UPLOAD_FAILED;
  g_upload.line.assign(line, static_cast<size_t>(len));
  g_upload.line_held = true;
  return 0;
}

void upload_child_done(int fd, void* reader) {
  // The program may keep running after closing its output: never wait here.
  iobuf* r = static_cast<iobuf*>(reader);
  std::string package;
  for (size_t i = 0; i < g_upload.runs.size(); ++i) {
    if (g_upload.runs[i].reader != r) continue;
    package = g_upload.runs[i].file;
    g_upload.runs.erase(g_upload.runs.begin() + static_cast<std::ptrdiff_t>(i));
    break;
  }
  int pid = popen_prio_release(fd);
  if (pid > 0) {
    g_upload.children.push_back({pid, package});
  } else {
    ::close(fd);
    if (!package.empty()) g_upload.finished.push_back(package);
  }
  iobuf_free(r);
  if (r != g_upload.reader) return;
  g_upload.reader = nullptr;
  if (g_upload.state == UPLOAD_RUNNING) g_upload.state = UPLOAD_FAILED;
}

int upload_reap(void) {
  auto& kids = g_upload.children;
  for (size_t i = 0; i < kids.size();) {
    int status = 0;
    pid_t r = ::waitpid(kids[i].pid, &status, WNOHANG);
    if (r == kids[i].pid || (r < 0 && errno == ECHILD)) {
      if (!kids[i].file.empty()) g_upload.finished.push_back(kids[i].file);
      kids[i] = kids.back();
      kids.pop_back();
    } else {
      ++i;
    }
  }
  return static_cast<int>(kids.size());
}
