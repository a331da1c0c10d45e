// Request/reply round trips of small packets and the throughput of a 10 MB
// attached stream through our packet client and server over loopback, beside
// a plain TCP echo of the same frames (read whole, written back) in the same
// run. Prints ours, the reference and ours/reference.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

#include "../bench_args.h"
#include "tlXMLClient.h"
#include "tlXMLServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every measured figure is a count divided by elapsed time. The main round-trip figures use 5000
// trips, and the "roundtrips" argument runs four times as many.
constexpr int kRoundTrips = 5000;
constexpr size_t kSmallStream = 64;
// 10u << 20 is 10 * 1048576 = 10485760 bytes, while the printed rates count a megabyte as 1000000
// bytes.
constexpr size_t kLargeStream = 10u << 20;
constexpr int kLargeRuns = 20;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Opened for reading as well as writing, with the read position at the start, so the whole content
// can be read without a seek.
std::unique_ptr<std::iostream> Memory(std::string bytes) {
  return std::make_unique<std::stringstream>(std::move(bytes),
                                             std::ios::in | std::ios::out | std::ios::binary);
}

// Builds the one request shape used for both sides: PacketSeconds sends it as a packet and main
// frames it for the echo. The message ID is what the server's reply refers back to, and the stream
// is streamSize bytes of 'p'.
std::unique_ptr<tl::TXMLPacket> Request(size_t streamSize) {
  auto p = tl::NewPacket(u"req", u"");
  p->AddMessageID();
  p->AddStream(Memory(std::string(streamSize, 'p')), 0);
  return p;
}

// ---------------------------------------------------------------- reference

bool ReadAll(int fd, char* p, size_t n) {
  // TCP may hand over a frame in pieces, so reading goes on until n bytes are in. An end of stream
  // or an error before that gives false, even if part of the data has arrived.
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    // send may take fewer bytes than asked, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // connection into an error return; without it SIGPIPE would end the process.
    ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Our sockets send without coalescing delay and have 64 KiB system buffers
// both ways; the reference gets the same unless told to keep the system's
// self-tuning buffers.
constexpr int kSocketBuffer = 65536;
bool g_sameBuffers = true;

void NoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Linux stops tuning a socket buffer by itself once its size is set explicitly, so keeping the
  // tuning means not making these two calls at all.
  if (!g_sameBuffers) return;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
}

// Echoes each length-prefixed frame whole once it has arrived.
int StartEcho(uint16_t& port) {
  // The address leaves sin_port at 0, so the system picks a free port at bind and getsockname
  // reads it back into port. One detached thread accepts and starts another per connection; none
  // is joined, and the accepting thread ends when accept fails.
  int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(lfd, 16);
  socklen_t len = sizeof a;
  getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  std::thread([lfd] {
    for (;;) {
      int fd = accept(lfd, nullptr, nullptr);
      if (fd < 0) return;
      NoDelay(fd);
      std::thread([fd] {
        std::string buf;
        for (;;) {
          // A frame is a 4-byte length in host byte order, which counts only what follows it, and
          // then that many bytes. A length of 100 makes buf 104 bytes long. A negative length ends
          // the connection, since as a size_t it would become huge.
          int32_t total = 0;
          if (!ReadAll(fd, reinterpret_cast<char*>(&total), 4) || total < 0) break;
          // The string keeps its capacity between frames, so repeated frames of one size do not
          // allocate again.
          buf.resize(4 + static_cast<size_t>(total));
          std::memcpy(buf.data(), &total, 4);
          if (!ReadAll(fd, buf.data() + 4, static_cast<size_t>(total))) break;
          if (!WriteAll(fd, buf.data(), buf.size())) break;
        }
        ::close(fd);
      }).detach();
    }
  }).detach();
  return lfd;
}

int ConnectTo(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  NoDelay(fd);
  return fd;
}

// Seconds for `runs` echoes of the frame.
double EchoSeconds(int fd, const std::string& frame, int runs) {
  // The reply buffer is allocated before the clock starts. Writing the whole frame before reading
  // any of it cannot deadlock, because the echo reads a frame to its end before it writes the
  // first byte back.
  std::string back(frame.size(), '\0');
  const auto t0 = Clock::now();
  for (int i = 0; i < runs; ++i) {
    if (!WriteAll(fd, frame.data(), frame.size()) || !ReadAll(fd, back.data(), back.size())) {
      std::fprintf(stderr, "echo failed\n");
      // A failed run counts as a billion seconds, so the rates worked out from it print as about
      // zero and the program goes on.
      return 1e9;
    }
  }
  return Seconds(t0);
}

// ---------------------------------------------------------------- ours

double PacketSeconds(tl::TXMLClient& client, size_t streamSize, int runs) {
  // One request sent again and again, as the echo sends one frame.
  auto request = Request(streamSize);
  // The unique_ptr here keeps owning the request through all the runs, so sending must not free
  // it.
  request->SetFreeAfterSend(false);
  const auto t0 = Clock::now();
  for (int i = 0; i < runs; ++i) {
    std::unique_ptr<tl::TXMLPacket> reply;
    // A round trip counts only if a reply came and carries exactly one stream, the one the server
    // moved over from the request.
    if (!client.SendPacket(request.get(), &reply, 0, u"req", 10000) || !reply ||
        reply->StreamCount() != 1) {
      std::fprintf(stderr, "packet round trip failed\n");
      return 1e9;
    }
  }
  return Seconds(t0);
}

}  // namespace

// With the argument "roundtrips" or "large" only that part of our client's
// measures runs (for profiling).
int main(int argc, char** argv) {
  static const char kUsage[] = "usage: bench_xml_packets [roundtrips | large]\n";
  if (argc > 1 && bench_args::IsHelp(argv[1])) bench_args::Usage(kUsage);
  if (argc > 2 || (argc == 2 && std::strcmp(argv[1], "roundtrips") != 0 &&
                   std::strcmp(argv[1], "large") != 0)) {
    const std::string wrong = std::string("unknown argument ") + argv[argc > 2 ? 2 : 1];
    bench_args::Usage(kUsage, wrong.c_str());
  }
  const bool roundTripsOnly = argc > 1 && std::strcmp(argv[1], "roundtrips") == 0;
  const bool largeOnly = argc > 1 && std::strcmp(argv[1], "large") == 0;
  // Declared before the clients, so it is destroyed after them.
  tl::TXMLServer server;
  server.SetOnPacket([](tl::TXMLServer&, tl::TXMLClient&, tl::TXMLPacket& p,
                        std::unique_ptr<tl::TXMLPacket>& reply) {
    // The reply takes the request's own packet type and refers to its message ID. The stream is
    // moved rather than copied, so the server adds no copy of the 10 MB in this handler.
    reply = tl::NewPacket(p.PacketType(), u"");
    reply->AddMessageResponse(p.MessageID());
    // The request goes after dispatch: its streams move into the reply.
    for (auto& s : p.RemoveStreams()) reply->AddStream(std::move(s), 0);
  });
  if (!server.Start(0)) return 1;
  tl::TXMLClient client;
  if (!client.ConnectTo("127.0.0.1", server.Port())) return 1;
  uint16_t echoPort = 0;
  StartEcho(echoPort);
  const int echo = ConnectTo(echoPort);
  g_sameBuffers = false;
  const int echoTuned = ConnectTo(echoPort);
  g_sameBuffers = true;

  // The echo carries the very frames our client sends.
  std::string smallFrame, largeFrame;
  // Framed once from fresh requests, so the echo's timings include no framing work, while ours
  // cover all that SendPacket does.
  tl::FramePacket(*Request(kSmallStream), smallFrame);
  tl::FramePacket(*Request(kLargeStream), largeFrame);

  if (roundTripsOnly) {
    // 20000 trips on one connection, with no warm-up and no echo run, so a profile shows little
    // besides our own code.
    const double rate = 4 * kRoundTrips / PacketSeconds(client, kSmallStream, 4 * kRoundTrips);
    std::printf("round trips per second: %.0f\n", rate);
    return 0;
  }
  if (largeOnly) {
    // The factor 2 counts the frame once in each direction. 80 runs of a little over 10.49 MB make
    // about 1678 MB.
    const double mb = 2.0 * static_cast<double>(largeFrame.size()) / 1e6 * 4 * kLargeRuns;
    std::printf("MB/s: %.0f\n", mb / PacketSeconds(client, kLargeStream, 4 * kLargeRuns));
    return 0;
  }
  // The result is dropped; the call only gets connections, threads and buffers past their first
  // use before timing starts.
  PacketSeconds(client, kSmallStream, 200);  // warm-up
  EchoSeconds(echo, smallFrame, 200);
  // Trips per second, so 5000 trips in 0.25 s give 20000. In the ratio printed below, a value
  // above 1 means ours is faster than the echo.
  const double ours = kRoundTrips / PacketSeconds(client, kSmallStream, kRoundTrips);
  const double ref = kRoundTrips / EchoSeconds(echo, smallFrame, kRoundTrips);
  std::printf("round trips of a %zu-byte packet per second: ours %.0f, echo %.0f, ratio %.2f\n",
              smallFrame.size(), ours, ref, ours / ref);
  // Dispatch on the reader threads instead of the process threads.
  client.SetThreadedProcess(false);
  // Set before direct connects, so that the server's end of that connection can come from this
  // factory and dispatch the same way.
  server.SetClientClass([] {
    auto c = std::make_unique<tl::TXMLClient>();
    c->SetThreadedProcess(false);
    return std::unique_ptr<tl::TSocketClient>(std::move(c));
  });
  tl::TXMLClient direct;
  direct.SetThreadedProcess(false);
  if (!direct.ConnectTo("127.0.0.1", server.Port())) return 1;
  PacketSeconds(direct, kSmallStream, 200);
  const double oursDirect = kRoundTrips / PacketSeconds(direct, kSmallStream, kRoundTrips);
  // The echo is not measured again; ref is the figure from the run above.
  std::printf("  the same, dispatched on the reader threads: ours %.0f, echo %.0f, ratio %.2f\n",
              oursDirect, ref, oursDirect / ref);
  direct.Close();

  // The setting made on client above is not undone, so the large streams run with threaded
  // processing off at this end.
  PacketSeconds(client, kLargeStream, 3);  // warm-up
  EchoSeconds(echo, largeFrame, 3);
  // Bytes in both directions over 20 runs, about 419 MB. The same total serves all three rates
  // below, as each run moves the same frame there and back.
  const double mb = 2.0 * static_cast<double>(largeFrame.size()) / 1e6 * kLargeRuns;
  const double oursMBs = mb / PacketSeconds(client, kLargeStream, kLargeRuns);
  const double refMBs = mb / EchoSeconds(echo, largeFrame, kLargeRuns);
  std::printf("10 MB attached stream there and back, MB/s: ours %.0f, echo %.0f, ratio %.2f\n",
              oursMBs, refMBs, oursMBs / refMBs);
  const double tunedMBs = mb / EchoSeconds(echoTuned, largeFrame, kLargeRuns);
  std::printf("  echo with the system's self-tuning buffers: %.0f MB/s (ours/that %.2f)\n",
              tunedMBs, oursMBs / tunedMBs);
  ::close(echo);
  ::close(echoTuned);
  client.Close();
  return 0;
}
