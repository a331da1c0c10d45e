// Blocking socket behaviour over real loopback connections.
#include "tlSocket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "blocking_call.h"
#include "tlSocketErrors.h"
#include "tlWinsock.h"
#include "tlWinsockTools.h"
#include "wait_until.h"

namespace tl {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Seconds to wait for bytes the other end has sent: generous for a busy
// machine; the wait ends as they arrive.
constexpr int32_t kDataWaitSeconds = 180;

uint32_t Loopback() {
  return htonl(INADDR_LOOPBACK);
}

// A listener on 127.0.0.1 (free port) and one connected pair: client/server.
struct TksSocketPair : ::testing::Test {
  void SetUp() override {
    listener.SetAddress(Loopback());
    ASSERT_TRUE(listener.CreateSocket());
    ASSERT_TRUE(listener.Bind());
    ASSERT_TRUE(listener.Listen());
    ASSERT_NE(listener.Port(), 0);
    client.SetLowLatencyOverBandWidth(true);
    ASSERT_TRUE(client.CreateSocket());
    ASSERT_TRUE(client.ConnectTo(Loopback(), listener.Port()));
    server = listener.AcceptSocket();
    ASSERT_NE(server, nullptr);
  }
  void Send(const std::string& s) { ASSERT_TRUE(server->WriteStr(s)); }

  TksSocket listener;
  TksSocket client;
  std::unique_ptr<TksSocket> server;
};

TEST_F(TksSocketPair, AddressesAndPortsReadInHostOrder) {
  EXPECT_EQ(IPToString(server->RemoteAddress()), "127.0.0.1");
  EXPECT_EQ(server->Port(), listener.Port());
  EXPECT_EQ(client.RemotePort(), listener.Port());
  EXPECT_TRUE(client.Connected());
  EXPECT_TRUE(server->Connected());
  // The accepted socket's remote port is the client's local port.
  sockaddr_in local{};
  socklen_t len = sizeof local;
  ASSERT_EQ(getsockname(client.Socket(), reinterpret_cast<sockaddr*>(&local), &len), 0);
  EXPECT_EQ(server->RemotePort(), ntohs(local.sin_port));
}

TEST_F(TksSocketPair, ReadLNSplitsAtCrLf) {
  Send("abc\r\ndef\r\n");
  std::string line;
  EXPECT_TRUE(client.ReadLN(line));
  EXPECT_EQ(line, "abc");
  EXPECT_FALSE(client.HasLine());
  EXPECT_TRUE(client.LineBuffer().empty());
  EXPECT_TRUE(client.ReadLN(line));
  EXPECT_EQ(line, "def");
}

TEST_F(TksSocketPair, ReadLNStopsAfter10241BytesWithoutCrLf) {
  std::string big(10241 + 50, 'x');
  Send(big);
  std::string line;
  EXPECT_FALSE(client.ReadLN(line));
  EXPECT_EQ(line.size(), 10241u);
  // Exactly 10241 bytes were taken: the rest is still waiting.
  EXPECT_EQ(client.PendingDataSize(), 50u);
}

TEST_F(TksSocketPair, ReadLNOnClosedPeerGivesPartialLineAndReset) {
  Send("ab");
  server->Close();
  std::string line;
  EXPECT_FALSE(client.ReadLN(line));
  EXPECT_EQ(line, "ab");
  EXPECT_EQ(client.LastError(), kWSAECONNRESET);
  EXPECT_TRUE(client.ClosedGracefully());
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(client.Socket(), kInvalidSocket);
}

TEST_F(TksSocketPair, ReadStrAppendsUntil10240) {
  std::string s;
  std::vector<bool> results;
  for (int i = 0; i < 3; ++i) {
    Send(std::string(4096, char('a' + i)));
    // Wait for the whole block so that one read takes all of it.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return client.PendingDataSize() >= 4096; }));
    results.push_back(client.ReadStr(s));
  }
  EXPECT_EQ(results, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(s.size(), 12288u);
  EXPECT_EQ(s[4096], 'b');
}

TEST_F(TksSocketPair, WaitForDataTimeoutDataAndClose) {
  auto t0 = Clock::now();
  EXPECT_EQ(client.WaitForData(0, 50000), 0);
  EXPECT_GE(Clock::now() - t0, 45ms);
  Send("x");
  EXPECT_EQ(client.WaitForData(kDataWaitSeconds, 0), 1);
  char c;
  EXPECT_EQ(client.Read(&c, 1), 1);

  // A Close from another thread ends an unbounded wait at once.
  testing_support::BlockingCall wait;
  std::thread closer([&] {
    EXPECT_TRUE(wait.WaitBlocked());
    client.Close();
  });
  wait.Enter();
  int32_t r = client.WaitForData(-1, -1);
  closer.join();
  EXPECT_NE(r, 0);
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(client.WaitForData(-1, -1), 2);  // no socket any more
}

TEST_F(TksSocketPair, CloseWakesBlockedReadOnAnotherThread) {
  std::atomic<int32_t> got{99};
  testing_support::BlockingCall read;
  std::thread reader([&] {
    char buf[16];
    read.Enter();
    got = client.Read(buf, sizeof buf);
  });
  EXPECT_TRUE(read.WaitBlocked());
  client.Close();
  reader.join();
  EXPECT_LE(got.load(), 0);
  EXPECT_FALSE(client.Connected());
}

TEST_F(TksSocketPair, StickyErrorBlocksWritesUntilCleared) {
  client.SetLastError(kWSAETIMEDOUT);
  EXPECT_FALSE(client.Connected());
  EXPECT_FALSE(client.WriteStr("lost"));
  client.SetLastError(0);
  EXPECT_TRUE(client.WriteLN("kept"));
  std::string line;
  EXPECT_TRUE(server->ReadLN(line));
  EXPECT_EQ(line, "kept");  // nothing of "lost" went out
}

TEST_F(TksSocketPair, WriteToPeerThatClosedReportsReset) {
  server->Close();
  server.reset();
  // The first writes may still go out: the reset comes back in its own time.
  EXPECT_TRUE(testing_support::WaitUntil([&] { return !client.WriteStr(std::string(1000, 'z')); }));
  EXPECT_EQ(client.LastError(), kWSAECONNRESET);  // no SIGPIPE either
}

TEST_F(TksSocketPair, WriteStreamSendsChunksAndReportsProgress) {
  std::string data(2 * 65536 + 100, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  std::stringstream stream(data);
  std::vector<int32_t> progress;
  client.SetOnStreamProgress([&](std::iostream&, int32_t n) { progress.push_back(n); });
  std::string received;
  std::thread drain([&] {
    char buf[4096];
    while (received.size() < data.size()) {
      int32_t n = server->Read(buf, sizeof buf);
      if (n <= 0) break;
      received.append(buf, static_cast<size_t>(n));
    }
  });
  EXPECT_TRUE(client.WriteStream(stream));
  drain.join();
  EXPECT_EQ(progress, (std::vector<int32_t>{65536, 65536, 100, 0}));
  EXPECT_EQ(received, data);

  std::stringstream empty;
  progress.clear();
  EXPECT_TRUE(client.WriteStream(empty));
  EXPECT_EQ(progress, (std::vector<int32_t>{0}));
}

TEST_F(TksSocketPair, ReadStreamAppendsAtTheEnd) {
  std::stringstream stream("head");
  Send("tail");
  ASSERT_EQ(client.WaitForData(kDataWaitSeconds, 0), 1);
  EXPECT_EQ(client.ReadStream(stream), 4);
  EXPECT_EQ(stream.str(), "headtail");
}

int SendBuf(const TksSocket& s) {
  int v = 0;
  socklen_t len = sizeof v;
  getsockopt(s.Socket(), SOL_SOCKET, SO_SNDBUF, &v, &len);
  return v;
}

TEST(TksSocketBuffers, OnlyPacketSizesAbove8192GetBigBuffers) {
  TksSocket plain;
  plain.SetSendPacketSize(8192);
  ASSERT_TRUE(plain.CreateSocket());
  const int untouched = SendBuf(plain);
  TksSocket big;  // 65536 by default
  ASSERT_TRUE(big.CreateSocket());
  const int set = SendBuf(big);
  ASSERT_NE(untouched, set) << "system default equals the set size; test cannot tell";
  plain.SetSendPacketSize(8193);
  EXPECT_EQ(SendBuf(plain), set);
}

TEST(TksSocketConnect, RefusedPortRecords10061) {
  TksSocket probe;
  probe.SetAddress(Loopback());
  ASSERT_TRUE(probe.CreateSocket());
  ASSERT_TRUE(probe.Bind());
  uint16_t port = probe.Port();
  probe.Close();  // bound but never listening: connects are refused
  TksSocket s;
  ASSERT_TRUE(s.CreateSocket());
  EXPECT_FALSE(s.ConnectTo(Loopback(), port));
  EXPECT_EQ(s.LastError(), kWSAECONNREFUSED);
  EXPECT_FALSE(s.Connected());
}

// A listener whose accept queue is full drops further handshakes, so a
// connect to it hangs like one to an unreachable host.
struct TksSocketUnanswered : ::testing::Test {
  void SetUp() override {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = Loopback();
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 0), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    // Fill the queue.
    for (int i = 0; i < 3; ++i) {
      auto s = std::make_unique<TksSocket>();
      s->CreateSocket();
      s->SetConnectTimeout(300);
      s->ConnectTo(Loopback(), port);
      fillers.push_back(std::move(s));
    }
  }
  void TearDown() override { ::close(fd); }
  int fd = -1;
  uint16_t port = 0;
  std::vector<std::unique_ptr<TksSocket>> fillers;
};

TEST_F(TksSocketUnanswered, ConnectIsBoundedAndCloseAbortsIt) {
  TksSocket s;
  ASSERT_TRUE(s.CreateSocket());
  s.SetConnectTimeout(300);
  auto t0 = Clock::now();
  bool ok = s.ConnectTo(Loopback(), port);
  auto took = Clock::now() - t0;
  if (ok) GTEST_SKIP() << "the system accepted beyond the backlog";
  EXPECT_EQ(s.LastError(), kWSAETIMEDOUT);
  // Ended by its own time-out, not the system's (minutes of SYN retries); the
  // bound leaves a busy machine plenty of room.
  EXPECT_LT(took, 60s);

  TksSocket t;
  ASSERT_TRUE(t.CreateSocket());
  // Neither its own time-out nor the system's comes within the bound below:
  // the close ends the connect.
  t.SetConnectTimeout(3600000);
  testing_support::BlockingCall connect;
  std::thread closer([&] {
    EXPECT_TRUE(connect.WaitBlocked());
    t.Close();
  });
  t0 = Clock::now();
  connect.Enter();
  EXPECT_FALSE(t.ConnectTo(Loopback(), port));
  closer.join();
  EXPECT_LT(Clock::now() - t0, 60s);
  EXPECT_FALSE(t.Connected());
}

// One socket object that a client closes and connects again, as a reconnect
// does, to a listener on 127.0.0.1.
struct TksSocketRenewal : ::testing::Test {
  void SetUp() override {
    listener.SetAddress(Loopback());
    ASSERT_TRUE(listener.CreateSocket() && listener.Bind() && listener.Listen());
    ASSERT_TRUE(s.CreateSocket());
    ASSERT_TRUE(s.ConnectTo(Loopback(), listener.Port()));
    peer = listener.AcceptSocket();
  }
  TksSocket listener;
  TksSocket s;
  std::unique_ptr<TksSocket> peer;
};

TEST_F(TksSocketRenewal, CallsStillOnTheOldConnectionLeaveTheNewOneAlone) {
  // Other threads still send and read while the descriptor is renewed: their
  // failures on the old descriptor (or on none, between the close and the
  // new one) must neither fail the connect nor mark or close the new
  // connection.
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    while (!stop.load()) s.Write("x", 1);
  });
  std::thread reader([&] {
    char c;
    while (!stop.load())
      if (s.Read(&c, 1) <= 0) std::this_thread::yield();
  });
  int failedCreates = 0, failedConnects = 0, markedAfterwards = 0;
  for (int i = 0; i < 300; ++i) {
    s.Close();
    if (!s.CreateSocket()) ++failedCreates;
    if (!s.ConnectTo(Loopback(), listener.Port())) ++failedConnects;
    if (s.Error() || !s.Connected()) ++markedAfterwards;
    // A connect reported failed may still have reached the listener.
    if (listener.WaitForData(2, 0) == 1) peer = listener.AcceptSocket();
  }
  stop = true;
  s.Close();
  sender.join();
  reader.join();
  EXPECT_EQ(failedCreates, 0);
  EXPECT_EQ(failedConnects, 0);
  EXPECT_EQ(markedAfterwards, 0);
}

TEST_F(TksSocketRenewal, WritesHeldToAConnectionNeverReachTheNextOne) {
  // The rest of a message begun on one connection must fail, not go out on
  // the connection that replaced it.
  std::unique_ptr<TksSocket> first = std::move(peer);
  const TksSocket::TConnection held = s.Current();
  ASSERT_TRUE(s.WriteAll(held, "head", 4));
  s.Close();
  ASSERT_TRUE(s.CreateSocket());
  ASSERT_TRUE(s.ConnectTo(Loopback(), listener.Port()));
  auto second = listener.AcceptSocket();
  std::stringstream rest("tail of the first message");
  EXPECT_FALSE(s.WriteAll(held, "tail", 4));
  EXPECT_FALSE(s.WriteStream(held, rest));
  EXPECT_TRUE(s.Connected());
  ASSERT_TRUE(s.WriteStr("new\r\n"));
  std::string line;
  ASSERT_TRUE(second->ReadLN(line));
  EXPECT_EQ(line, "new");
  std::string got;
  ASSERT_TRUE(first->ReadStr(got));
  EXPECT_EQ(got, "head");
}

TEST(TksSocketUdp, DatagramRoundTrip) {
  TksSocket a(true), b(true);
  a.SetAddress(Loopback());
  b.SetAddress(Loopback());
  ASSERT_TRUE(a.CreateSocket() && a.Bind());
  ASSERT_TRUE(b.CreateSocket() && b.Bind());
  ASSERT_TRUE(a.WriteTo(Loopback(), b.Port(), "ping", 4));
  char buf[16];
  uint32_t from = 0;
  uint16_t fromPort = 0;
  ASSERT_EQ(b.ReadFrom(buf, sizeof buf, from, fromPort), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
  EXPECT_EQ(fromPort, a.Port());
  EXPECT_EQ(IPToString(from), "127.0.0.1");
}

TEST(TlWinsockTools, AddressTextAndResolve) {
  EXPECT_EQ(IPToString(Loopback()), "127.0.0.1");
  uint32_t a = 0;
  EXPECT_EQ(ResolveHostAddress("10.1.2.3", a), 0);
  EXPECT_EQ(IPToString(a), "10.1.2.3");
  EXPECT_EQ(ResolveHostAddress("localhost", a), 0);
  EXPECT_EQ(IPToString(a), "127.0.0.1");
  EXPECT_NE(ResolveHostAddress("", a), 0);
}

TEST(TlWinsockTools, ErrnoMapping) {
  struct Case {
    int err;
    int32_t code;
  } cases[] = {{ECONNRESET, 10054},  {EPIPE, 10054},        {ECONNREFUSED, 10061},
               {ETIMEDOUT, 10060},   {EHOSTUNREACH, 10065}, {ENETUNREACH, 10051},
               {EADDRINUSE, 10048},  {ENOTCONN, 10057},     {EAGAIN, 10035},
               {ECONNABORTED, 10053}};
  for (auto c : cases) EXPECT_EQ(ErrnoToWinsock(c.err), c.code) << c.err;
}

TEST(TlWinsock, StartUpCounts) {
  int32_t before = WinsockRefCount();
  EXPECT_EQ(WinsockStartUp(), 0);
  EXPECT_TRUE(WinsockStarted());
  EXPECT_EQ(WinsockRefCount(), before + 1);
  WinsockCleanUp();
  EXPECT_EQ(WinsockRefCount(), before);
}

}  // namespace
}  // namespace tl
