// Bus throughput: lines per second from one client fanned out to 8 clients,
// beside a real broker (Redis pub/sub: the same lines published once and
// delivered to 8 subscribers, server started here on a free port) as the
// reference, and a plain loopback relay that copies bytes from one socket to
// 8 others with no parsing as the ceiling. Prints ours, the references' and
// the ratios.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../bench_args.h"
#include "event_comm.h"
#include "eventloop.h"
#include "param.h"
#include "process_guard.h"
#include "sock.h"

namespace {

constexpr int kReceivers = 8;

// Ends the program when the connection fails, so callers use the descriptor unchecked. TCP_NODELAY
// keeps small writes from being held back, which would distort the timing.
int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    perror("connect");
    exit(1);
  }
  sock_set_nodelay(fd, 1);
  return fd;
}

// Counts newlines until `lines` have arrived.
void receive(int fd, long lines, std::atomic<int>* done) {
  std::vector<char> buf(1 << 16);
  long seen = 0;
  while (seen < lines) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    // Counting newlines and not reads makes it irrelevant where a read cuts the stream; a line
    // split over two reads still counts once.
    for (ssize_t i = 0; i < n; i++) seen += buf[static_cast<size_t>(i)] == '\n';
  }
  if (seen < lines) fprintf(stderr, "receiver got %ld of %ld lines\n", seen, lines);
  done->fetch_add(1);
}

std::vector<std::string> make_lines(long n) {
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(n));
  // Values run from 1 to n, so no line repeats the value before it.
  for (long i = 0; i < n; i++) out.push_back("slot0_bench.value=" + std::to_string(i + 1) + "\n");
  return out;
}

// Sends in batches, pacing so neither side's queues grow without bound.
void send_all(int fd, const std::vector<std::string>& lines) {
  std::string batch;
  for (size_t i = 0; i < lines.size(); i++) {
    batch += lines[i];
    // The last line flushes whatever is left. Lines start at 20 bytes and grow with the number, so
    // the first batch closes after 187 lines with 4006 bytes.
    if (batch.size() > 4000 || i + 1 == lines.size()) {
      size_t off = 0;
      while (off < batch.size()) {
        // A write may take only part of the batch, so off moves on until all of it is sent.
        ssize_t w = write(fd, batch.data() + off, batch.size() - off);
        if (w <= 0) {
          perror("write");
          return;
        }
        off += static_cast<size_t>(w);
      }
      batch.clear();
    }
  }
}

double run_bus(long n) {
  param_set_volatile(param_register(0, "bench.value"));
  eventloop* ev = eventloop_alloc();
  event_comm_set_up_server_with_tcp_no_delay(ev, 0, 1);
  int port = event_comm_server_port();
  std::atomic<bool> stop{false};
  std::thread server([&] {
    while (!stop.load()) eventloop_run_once(ev);
  });
  eventloop_timeout(
      ev, 0, 10000, [](void*) {}, nullptr);  // wake to see `stop`

  std::vector<int> rx;
  // The receivers and the sender all connect first, and the wait below holds until the server has
  // counted the nine of them. A line sent earlier could miss a receiver.
  for (int i = 0; i < kReceivers; i++) rx.push_back(connect_to(port));
  int tx = connect_to(port);
  while (event_clients < kReceivers + 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Built before the clock starts, so formatting the text is not part of the result.
  std::vector<std::string> lines = make_lines(n);
  std::atomic<int> done{0};
  std::vector<std::thread> readers;
  auto t0 = std::chrono::steady_clock::now();
  // Readers start before the sending. With nobody reading, the socket buffers would fill up and
  // the sender could block.
  for (int fd : rx) readers.emplace_back(receive, fd, n, &done);
  readers.emplace_back(receive, tx, n, &done);  // the sender hears its own changes too
  send_all(tx, lines);
  for (auto& t : readers) t.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The server thread uses ev, so it is stopped and joined before the sockets are closed and the
  // loop is freed.
  stop = true;
  server.join();
  for (int fd : rx) close(fd);
  close(tx);
  event_comm_server_close();
  eventloop_free(ev);
  // Counts lines sent, not deliveries: a line that reaches all receivers is still one.
  return static_cast<double>(n) / secs;
}

// Binding to port 0 makes the kernel pick a number, getsockname reads it, and closing the socket
// lets the Redis server bind to the same port.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

void write_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t w = write(fd, s.data() + off, s.size() - off);
    if (w <= 0) return;
    off += static_cast<size_t>(w);
  }
}

// Reads until `needle` has been seen `count` times in the stream.
void read_until(int fd, const std::string& needle, long count) {
  std::string buf;
  long seen = 0;
  char chunk[4096];
  while (seen < count) {
    ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n <= 0) return;
    buf.append(chunk, static_cast<size_t>(n));
    size_t pos;
    while ((pos = buf.find(needle)) != std::string::npos) {
      seen++;
      // Erasing through the end of the match keeps it from being counted twice.
      buf.erase(0, pos + needle.size());
    }
    // Keeps just the tail, so the buffer stays small and a needle split between two reads is still
    // found, such as ":1\r" followed by "\n".
    if (buf.size() > needle.size()) buf.erase(0, buf.size() - needle.size());
  }
}

// A RESP command from its words.
std::string resp(const std::vector<std::string>& words) {
  // The word count comes first, then each word after its own length. SUBSCRIBE and bench give *2,
  // $9, SUBSCRIBE, $5, bench, each ended by CR LF.
  std::string out = "*" + std::to_string(words.size()) + "\r\n";
  for (const auto& w : words) out += "$" + std::to_string(w.size()) + "\r\n" + w + "\r\n";
  return out;
}

// Reference: Redis pub/sub. Each line is one PUBLISH; every subscriber
// receives it as a 3-element message of seven CR LF lines.
double run_redis(long n) {
  int port = free_port();
  // Started through the run's guard, so it ends with the run however the
  // run ends (testsupport/process_guard.h).
  const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  testing_support::GuardedStart start;
  // Snapshots and the append-only file are off, so no disk work enters the timing. The three zeros
  // lift the output limit for subscribers; otherwise the server could drop one that falls behind.
  start.argv = {"redis-server",
                "--port",
                std::to_string(port),
                "--bind",
                "127.0.0.1",
                "--save",
                "",
                "--appendonly",
                "no",
                "--client-output-buffer-limit",
                "pubsub",
                "0",
                "0",
                "0"};
  start.out = start.err = devnull;
  const pid_t pid = testing_support::start_guarded(start);
  close(devnull);
  // A result of 0 tells main that there is no reference figure.
  if (pid < 0) return 0;
  int probe = -1;
  // Up to 500 tries with 10 ms between them give the server about five seconds to start listening.
  // A failed connect leaves the socket in an unspecified state, so each try makes a new one.
  for (int i = 0; i < 500 && probe < 0; i++) {
    probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
      close(probe);
      probe = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (probe < 0) {
    kill(pid, SIGKILL);
    testing_support::wait_guarded(pid, nullptr);
    return 0;
  }
  close(probe);

  std::vector<int> subs;
  for (int i = 0; i < kReceivers; i++) {
    int fd = connect_to(port);
    write_all(fd, resp({"SUBSCRIBE", "bench"}));
    // Pub/sub keeps nothing for late subscribers, so publishing has to wait until this
    // subscription stands.
    read_until(fd, ":1\r\n", 1);  // the subscription's confirmation
    subs.push_back(fd);
  }
  int pub = connect_to(port);
  std::vector<std::string> lines = make_lines(n);
  std::vector<std::string> commands;
  commands.reserve(lines.size());
  // The newline is cut off because the readers count newlines. A message arrives as *3, $7,
  // message, $5, bench, the length and the value, which is seven; a newline left in the value
  // would make eight and end the count too early.
  for (auto& l : lines) commands.push_back(resp({"PUBLISH", "bench", l.substr(0, l.size() - 1)}));
  std::vector<std::thread> readers;
  auto t0 = std::chrono::steady_clock::now();
  for (int fd : subs)
    readers.emplace_back([fd, n] {
      std::vector<char> buf(1 << 16);
      long newlines = 0;
      while (newlines < n * 7) {
        ssize_t got = read(fd, buf.data(), buf.size());
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; i++) newlines += buf[static_cast<size_t>(i)] == '\n';
      }
    });
  // A PUBLISH is answered with one CR LF line. Left unread, these replies would pile up in the
  // server and the socket buffers.
  readers.emplace_back([pub, n] { read_until(pub, "\r\n", n); });  // the publisher's replies
  std::string batch;
  for (size_t i = 0; i < commands.size(); i++) {
    batch += commands[i];
    if (batch.size() > 4000 || i + 1 == commands.size()) {
      write_all(pub, batch);
      batch.clear();
    }
  }
  for (auto& t : readers) t.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (int fd : subs) close(fd);
  close(pub);
  kill(pid, SIGTERM);
  // Waits for the server to be gone, so that it takes no processor time from the relay run.
  testing_support::wait_guarded(pid, nullptr);
  return static_cast<double>(n) / secs;
}

// Ceiling: a select relay that copies whatever arrives from the first
// client to 8 others, blocking writes, no parsing.
double run_relay(long n) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  listen(listener, 16);
  socklen_t len = sizeof(a);
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);

  int tx = connect_to(port);
  // The kernel completes a connection as soon as it is in the listen queue, so connect and accept
  // can follow each other in one thread. Accepting right after each connect also keeps the pairs
  // matched: src is the far end of tx.
  int src = accept(listener, nullptr, nullptr);
  std::vector<int> rx, sinks;
  for (int i = 0; i < kReceivers; i++) {
    rx.push_back(connect_to(port));
    sinks.push_back(accept(listener, nullptr, nullptr));
  }
  // The relay writes only to the sinks, so src does not need the option.
  for (int s : sinks) sock_set_nodelay(s, 1);
  // One buffer goes to the sinks in turn with blocking writes, so the slowest receiver sets the
  // pace. The thread ends when src reports end of input.
  std::thread relay([&] {
    std::vector<char> buf(1 << 16);
    for (;;) {
      ssize_t got = read(src, buf.data(), buf.size());
      if (got <= 0) break;
      for (int s : sinks) {
        ssize_t off = 0;
        while (off < got) {
          ssize_t w = write(s, buf.data() + off, static_cast<size_t>(got - off));
          if (w <= 0) return;
          off += w;
        }
      }
    }
  });
  std::vector<std::string> lines = make_lines(n);
  std::atomic<int> done{0};
  std::vector<std::thread> readers;
  auto t0 = std::chrono::steady_clock::now();
  for (int fd : rx) readers.emplace_back(receive, fd, n, &done);
  send_all(tx, lines);
  for (auto& t : readers) t.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // This is what ends the relay's read; joining before closing tx would wait forever.
  close(tx);
  relay.join();
  for (int fd : rx) close(fd);
  for (int fd : sinks) close(fd);
  close(src);
  close(listener);
  return static_cast<double>(n) / secs;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kUsage = "usage: bay_bus_bench [LINES]  (default 200000)\n";
  if (argc > 2) bench_args::Usage(kUsage, "one argument at most");
  if (argc == 2 && bench_args::IsHelp(argv[1])) bench_args::Usage(kUsage);
  long n = argc > 1 ? static_cast<long>(bench_args::Count(argv[1], 1, 100000000, kUsage)) : 200000;
  // Quiet the per-client close messages of the server; results go to the
  // real standard output.
  fflush(stdout);
  // The copy of descriptor 1 has to exist before freopen closes the original, or the results would
  // go to /dev/null with the messages. The flush comes before both, so text already buffered still
  // gets out.
  FILE* out = fdopen(dup(1), "w");
  if (!out || !freopen("/dev/null", "w", stdout)) return 1;
  // The runs follow one another and do not overlap, so they do not compete for the processor.
  double ours = run_bus(n);
  double redis = run_redis(n);
  double relay = run_relay(n);
  fprintf(out, "bus fan-out, %ld lines to %d clients\n", n, kReceivers);
  fprintf(out, "  bay_util event bus      : %12.0f lines/s\n", ours);
  // A zero means the reference did not run; skipping the ratio also avoids dividing by it.
  if (redis > 0) {
    fprintf(out, "  redis pub/sub (ref)     : %12.0f lines/s\n", redis);
    fprintf(out, "  ratio (ours/redis)      : %12.3f   (goal >= 1.0)\n", ours / redis);
  } else {
    fprintf(out, "  redis pub/sub (ref)     : not run (redis-server not found)\n");
  }
  fprintf(out, "  plain relay (ceiling)   : %12.0f lines/s\n", relay);
  fprintf(out, "  ratio (ours/ceiling)    : %12.3f\n", ours / relay);
  fclose(out);
  return 0;
}
