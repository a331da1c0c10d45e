/*
 * Reads the magic, then the rest of the header, and hands the descriptor on to store_tags or
 * pass_through. Both header reads ask for exact sizes, so no payload byte is held back here and
 * the next reader starts at the first one. A refused package gets one status line and has its
 * input drained, which lets a writer on a pipe finish.
 */
#include "tagloader.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board_paths.h"
#include "package_header.h"
#include "stream_copy.h"
#include "stream_io.h"
#include "tag_store.h"

namespace tagloader {
namespace {

constexpr const char* kTagFile = "/tavener/etc/oemtag.conf";
constexpr const char* kEepromScript = "/etc/init.d/S05eeprom";
constexpr std::size_t kTagFileSize = 512;

void status(const char* line) {
  std::fputs(line, stderr);
}

// Like atoi, without its undefined behaviour on out-of-range text.
int to_int(const char* s) {
  // strtol stops at the limits of long, so the tests below matter where long is wider than int.
  // Text without digits gives 0, so a relay argument of "yes" leaves relaying off.
  const long v = std::strtol(s, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Does not drain: it is called when read_full came up short, by end of input or a read error.
[[noreturn]] void exit_invalid_file() {
  status("Status: ERROR File is invalid or missing\n");
  std::exit(1);
}

int fail_and_drain(int in, const char* line) {
  status(line);
  drain(in);
  return 1;
}

// Flushes the tag file to the EEPROM. The script is run directly, not
// through a shell, since its path comes from the board root setting.
void run_eeprom_save() {
  if (!board::commands_allowed()) return;
  const std::string script = board::command(kEepromScript);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(script.c_str(), script.c_str(), "save", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The wait keeps the loader from returning before the save has ended. The script's status is not
  // examined, so the exit code speaks for the upload alone.
  if (pid > 0) {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }
}

int pass_through(int in, int out) {
  // After a write error the input may still hold data, so only that case goes on to the draining
  // return.
  switch (copy_stream(in, out).end) {
    case CopyEnd::kDone:
      return 0;
    case CopyEnd::kReadError:
      status("Status: ERROR Could not read the package\n");
      return 1;
    case CopyEnd::kWriteError:
      break;
  }
  return fail_and_drain(in, "Status: ERROR Could not write the output\n");
}

int store_tags(int in) {
  TagStore store(board::path(kTagFile));
  if (!store.create()) return fail_and_drain(in, "Status: ERROR Could not create the tag file\n");
  // Only 513 bytes are kept: one past the size is enough to tell it is wrong.
  std::uint8_t buf[65536];
  std::size_t count = 0;
  for (;;) {
    const ssize_t n = read_some(in, buf, sizeof buf);
    // The store's destructor removes the temporary file on this return, and no save is run.
    if (n < 0) {
      status("Status: ERROR Could not read the package\n");
      return 1;
    }
    if (n == 0) break;
    if (count <= kTagFileSize) {
      // With count at 500 and 100 bytes read, room is 13, so the file stops at 513 bytes while
      // count goes on to 600. Later reads are only counted, which drains the input as well.
      const std::size_t room = kTagFileSize + 1 - count;
      const std::size_t keep =
          static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room;
      if (!store.write(buf, keep)) {
        store.discard();
        return fail_and_drain(in, "Status: ERROR Could not write the tag file\n");
      }
    }
    count += static_cast<std::size_t>(n);
  }
  if (count == kTagFileSize) {
    if (!store.commit()) {
      status("Status: ERROR Could not write the tag file\n");
      return 1;
    }
    status("RebootOption: AUTO\n");
    status("Status: OK OEM tags uploaded\n");
  } else {
    store.discard();
    status("Status: ERROR invalid tag file\n");
  }
  // A rejected size comes here too and also returns 0; the save then finds the tag file as it was
  // before the upload.
  run_eeprom_save();
  return 0;
}

}  // namespace

int run_tagloader(int argc, char** argv, int in, int out) {
  if (argc < 3) {
    std::fprintf(stderr, "Usage: %s <product> <load type> [relayNonBorea(1/0)]\n",
                 argc > 0 ? argv[0] : "tagloader");
    drain(in);
    return 1;
  }
  const std::string product = argv[1];
  const int wanted_type = to_int(argv[2]);
  const int relay = argc > 3 ? to_int(argv[3]) : 0;

  std::uint8_t header[kHeaderSize];
  // The magic is read alone because in relay mode these bytes belong to the stream and must be
  // written out first.
  if (read_full(in, header, kMagicSize) != static_cast<ssize_t>(kMagicSize)) exit_invalid_file();

  int load_type;
  if (!has_magic(header)) {
    if (relay == 0) return fail_and_drain(in, "Status: ERROR Not a Boreapack file\n");
    if (!write_all(out, header, kMagicSize)) {
      return fail_and_drain(in, "Status: ERROR Could not write the output\n");
    }
    // A relayed stream names no type of its own, so the command line decides where the rest goes.
    load_type = wanted_type;
  } else {
    const ssize_t rest = kHeaderSize - kMagicSize;
    if (read_full(in, header + kMagicSize, rest) != rest) exit_invalid_file();
    const HeaderVerdict v = check_header(header, product, wanted_type);
    if (v.check == HeaderCheck::kWrongLoadType) {
      return fail_and_drain(in, "Status: ERROR Wrong load type\n");
    }
    if (v.check == HeaderCheck::kWrongProduct) {
      return fail_and_drain(in, "Status: ERROR Wrong product\n");
    }
    load_type = v.load_type;
  }
  return load_type == kLoadTypeOemTags ? store_tags(in) : pass_through(in, out);
}

}  // namespace tagloader
