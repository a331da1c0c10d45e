// The pass-through over every kind of descriptor pair: pipes (the kernel
// moves the bytes), files and sockets (moved through our buffer where the
// kernel refuses), with the header arriving in pieces. Bytes out must be
// exactly the payload in, whichever way they went.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "stream_copy.h"
#include "test_files.h"
#include "wait_until.h"

namespace {

using testing_support::random_bytes;
using testing_support::read_file;
using testing_support::write_file;

enum class Kind { kPipe, kFile, kSocket };

const char* Name(Kind k) {
  return k == Kind::kPipe ? "pipe" : k == Kind::kFile ? "file" : "socket";
}

bool WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Waits (with the shared generous deadline) until the reader has taken
// everything out of the pipe, so that the next piece arrives in a read of its
// own however slowly the reader runs.
void WaitUntilTaken(int pipe_write_end) {
  testing_support::WaitUntil([pipe_write_end] {
    int pending = 0;
    return ::ioctl(pipe_write_end, FIONREAD, &pending) != 0 || pending == 0;
  });
}

// A stage with its input and output of the given kinds. Every descriptor is
// close-on-exec, so that the program holds only its own two ends. The input is fed as
// `pieces` (each taken by the reader before the next, on a pipe) and then
// `rest`; the output is collected.
class Stage {
 public:
  Stage(Kind in, Kind out) : in_kind_(in), out_kind_(out) {
    char tmpl[] = "/tmp/tagloader_copy_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  ~Stage() { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Runs `stage(in_fd, out_fd)` (which must close neither) in a thread of
  // its own or, through Exec, as a child process; gives the output.
  template <typename Run>
  std::string Pass(const std::vector<std::string>& pieces, const std::string& rest, Run run) {
    int feed = -1, child_in = -1;
    std::string all;
    for (const std::string& p : pieces) all += p;
    all += rest;
    if (in_kind_ == Kind::kFile) {
      write_file(dir_ + "/in", all);
      child_in = ::open((dir_ + "/in").c_str(), O_RDONLY | O_CLOEXEC);
    } else {
      int fds[2];
      if (in_kind_ == Kind::kPipe) {
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        feed = fds[1];
        child_in = fds[0];
      } else {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        feed = fds[0];
        child_in = fds[1];
      }
    }
    int drain = -1, child_out = -1;
    if (out_kind_ == Kind::kFile) {
      child_out = ::open((dir_ + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } else {
      int fds[2];
      if (out_kind_ == Kind::kPipe) {
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        drain = fds[0];
        child_out = fds[1];
      } else {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        drain = fds[0];
        child_out = fds[1];
      }
    }
    std::thread feeder;
    if (feed >= 0) {
      feeder = std::thread([&, feed] {
        bool ok = true;
        for (const std::string& p : pieces) {
          ok = ok && WriteAll(feed, p.data(), p.size());
          if (in_kind_ == Kind::kPipe) WaitUntilTaken(feed);
        }
        ok = ok && WriteAll(feed, rest.data(), rest.size());
        ::close(feed);
      });
    }
    std::string out;
    std::thread collector;
    if (drain >= 0) {
      collector = std::thread([&, drain] {
        char buf[65536];
        for (;;) {
          const ssize_t r = ::read(drain, buf, sizeof buf);
          if (r <= 0) break;
          out.append(buf, static_cast<std::size_t>(r));
        }
        ::close(drain);
      });
    }
    run(child_in, child_out);
    ::close(child_in);
    ::close(child_out);
    if (feeder.joinable()) feeder.join();
    if (collector.joinable()) collector.join();
    return out_kind_ == Kind::kFile ? read_file(dir_ + "/out") : out;
  }

 private:
  Kind in_kind_, out_kind_;
  std::string dir_;
};

std::string Header(int load_type) {
  std::string h(256, '\0');
  h.replace(0, 4, "BRPK");
  h[12] = static_cast<char>(load_type);
  h[31] = 1;
  h.replace(32, 14, "TessaritePanel");
  return h;
}

// Runs the real tagloader on the two descriptors; gives its exit status.
int Exec(const std::vector<std::string>& args, int in, int out) {
  // Built before the fork: the child of a threaded test must not allocate.
  std::vector<char*> argv{const_cast<char*>(TAGLOADER_BIN)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A killed test would otherwise leave it waiting on its input.
    testing_support::end_with_parent(parent);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

struct Pair {
  Kind in, out;
  bool kernel_moves;  // splice(2) takes this pair
};
constexpr Pair kPairs[] = {
    {Kind::kPipe, Kind::kPipe, true},      {Kind::kFile, Kind::kPipe, true},
    {Kind::kPipe, Kind::kFile, true},      {Kind::kSocket, Kind::kPipe, true},
    {Kind::kPipe, Kind::kSocket, true},    {Kind::kFile, Kind::kFile, false},
    {Kind::kSocket, Kind::kSocket, false}, {Kind::kFile, Kind::kSocket, false},
};

// Larger than a pipe holds, and not a multiple of a page.
const std::string kPayload = random_bytes(3 * 1024 * 1024 + 4321, 7);

TEST(TagloaderCopy, EveryPairMovesTheBytesExactlyAndSplicesWhereItCan) {
  for (const Pair& p : kPairs) {
    SCOPED_TRACE(std::string(Name(p.in)) + " -> " + Name(p.out));
    tagloader::CopyOutcome o;
    Stage s(p.in, p.out);
    const std::string out =
        s.Pass({kPayload.substr(0, 10)}, kPayload.substr(10),
               [&](int in, int out_fd) { o = tagloader::copy_stream(in, out_fd); });
    EXPECT_EQ(o.end, tagloader::CopyEnd::kDone);
    EXPECT_TRUE(out == kPayload) << out.size() << " bytes out of " << kPayload.size();
    EXPECT_EQ(o.spliced + o.copied, kPayload.size());
    EXPECT_EQ(o.spliced, p.kernel_moves ? kPayload.size() : 0u);
  }
}

TEST(TagloaderCopy, ClosedOutputIsAWriteError) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ::close(out[0]);
  const auto old = std::signal(SIGPIPE, SIG_IGN);
  ASSERT_TRUE(WriteAll(in[1], "payload", 7));
  ::close(in[1]);
  EXPECT_EQ(tagloader::copy_stream(in[0], out[1]).end, tagloader::CopyEnd::kWriteError);
  std::signal(SIGPIPE, old);
  ::close(in[0]);
  ::close(out[1]);
}

// The header arrives in pieces (across the magic, inside the names), each
// read on its own; the payload behind it comes out whole, for a package and
// for a relayed stream that is not one.
TEST(TagloaderCopy, ProgramPassesThePayloadWhateverTheDescriptorsAndHeaderPieces) {
  const std::string h = Header(3);
  const std::vector<std::string> pieces{h.substr(0, 1), h.substr(1, 2), h.substr(3, 3),
                                        h.substr(6, 40), h.substr(46)};
  const std::string raw = "RAW!" + kPayload.substr(0, 1000);
  for (const Pair& p : kPairs) {
    SCOPED_TRACE(std::string(Name(p.in)) + " -> " + Name(p.out));
    int rc = -1;
    {
      Stage s(p.in, p.out);
      const std::string out = s.Pass(pieces, kPayload, [&](int in, int out_fd) {
        rc = Exec({"TessaritePanel", "3"}, in, out_fd);
      });
      EXPECT_EQ(rc, 0);
      EXPECT_TRUE(out == kPayload) << out.size() << " bytes out of " << kPayload.size();
    }
    {
      Stage s(p.in, p.out);
      const std::string out =
          s.Pass({raw.substr(0, 2), raw.substr(2, 3)}, raw.substr(5), [&](int in, int out_fd) {
            rc = Exec({"TessaritePanel", "3", "1"}, in, out_fd);
          });
      EXPECT_EQ(rc, 0);
      EXPECT_TRUE(out == raw) << out.size() << " bytes out of " << raw.size();
    }
  }
}

}  // namespace
