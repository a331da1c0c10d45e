// Event bus over real loopback sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/resource.h>

#include <thread>

#include "bus_fixture.h"
#include "param.h"
#include "popen_prio.h"

namespace {

using baytest::BusFixture;

// Lines received by the test's own bus client. It is global because own_line gets no context
// pointer, so a test that checks it has to clear it first.
std::vector<std::string> g_own_lines;
int own_line(iobuf*, char* line, int len) {
  g_own_lines.emplace_back(line, static_cast<size_t>(len));
  return 0;
}

class BayBus : public BusFixture {};

// The own client counts in event_clients but is not in the clients vector, so one own and eight
// outside connections make 9, and the next one is turned away.
TEST_F(BayBus, EightOutsideClientsBesideTheOwnOneAndTheNinthRefused) {
  g_own_lines.clear();
  event_comm* own = event_comm_create_client_with_tcp_no_delay("127.0.0.1", port, ev, own_line, 1);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(event_comm_default(), own);
  baytest::wait_until([] { return event_clients == 1; }, [&] { pump(); });
  for (int i = 0; i < 8; i++) add_client();
  ASSERT_EQ(event_clients, 9);

  // Capturing starts before the connection because the refusal is printed while next_line pumps
  // the loop.
  testing::internal::CaptureStderr();
  // The connect itself succeeds: the kernel completes it from the listen queue before the server
  // accepts. The refusal shows only as end of file.
  int ninth = baytest::connect_loopback(port);
  ASSERT_GE(ninth, 0);
  clients.push_back(ninth);
  EXPECT_EQ(next_line(ninth), "<eof>");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(event_clients, 9);
  EXPECT_NE(err.find("refusing"), std::string::npos) << err;

  event_comm_broadcast_string("hello all\n");
  for (int i = 0; i < 8; i++)
    EXPECT_EQ(next_line(clients[static_cast<size_t>(i)]), "hello all") << i;
  baytest::wait_until([] { return !g_own_lines.empty(); }, [&] { pump(); });
  EXPECT_EQ(g_own_lines, (std::vector<std::string>{"hello all"}));
}

TEST_F(BayBus, ValueLinesReachEveryClientOnlyWhenTheValueChanges) {
  param* count = param_register(0, "bus.count");
  param_set_volatile(count);
  int a = add_client();
  int b = add_client();

  send_line(a, "slot0_bus.count=1");
  EXPECT_EQ(next_line(a), "slot0_bus.count=1");
  EXPECT_EQ(next_line(b), "slot0_bus.count=1");
  EXPECT_EQ(param_get(count), 1);

  send_line(a, "slot0_bus.count=1");  // unchanged: nothing published
  EXPECT_TRUE(quiet(a));
  EXPECT_TRUE(quiet(b));

  send_line(b, "slot0_bus.count");  // bare name: current value to everyone
  EXPECT_EQ(next_line(a), "slot0_bus.count=1");
  EXPECT_EQ(next_line(b), "slot0_bus.count=1");

  // Slot and value may be written in hex and separated by a space; the published line has the
  // plain form, with 0x10 as 16.
  send_line(a, "slot0x0_bus.count 0x10");
  EXPECT_EQ(next_line(b), "slot0_bus.count=16");

  testing::internal::CaptureStderr();
  // Slots run from 0 to 237, so 238 is the first number rejected. The value must still be 16
  // afterwards.
  send_line(a, "slot238_bus.count=5");
  EXPECT_TRUE(quiet(b));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("slot238_bus.count: No slot prefix\n"), std::string::npos) << err;
  EXPECT_NE(err.find("parse_cb: Not found <slot238_bus.count>\n"), std::string::npos) << err;
  EXPECT_EQ(param_get(count), 16);
}

// Ignores the received text and raises the value twice, so one incoming line must produce two
// published ones, 1 and then 2 from an initial 0.
int two_changes(param* p, const char*) {
  param_set(p, param_get(p) + 1);
  param_set(p, param_get(p) + 1);
  return 0;
}

TEST_F(BayBus, TwoChangesInOneCallbackArriveInOrder) {
  param* p = param_register(0, "bus.twice");
  param_set_volatile(p);
  param_custom(p, two_changes, nullptr);
  int a = add_client();
  int b = add_client();
  send_line(a, "slot0_bus.twice=go");
  for (int fd : {a, b}) {
    EXPECT_EQ(next_line(fd), "slot0_bus.twice=1");
    EXPECT_EQ(next_line(fd), "slot0_bus.twice=2");
  }
}

TEST_F(BayBus, ClosingClientIsRemovedAndTheOthersKeepTheirOrder) {
  int a = add_client();
  int b = add_client();
  int c = add_client();
  (void)a;
  (void)c;
  // The server's descriptor for b, the second client to connect. It is read before the close,
  // while the entry still exists, to match the "Closing fd" message later.
  int server_b = event_client[1];
  testing::internal::CaptureStdout();
  close(b);
  // Without this, TearDown would close the same number again, possibly after its reuse. From here
  // on clients[1] is c.
  clients.erase(clients.begin() + 1);
  baytest::wait_until([] { return event_clients == 2; }, [&] { pump(); });
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Closing fd " + std::to_string(server_b) + "\n"), std::string::npos) << out;
  ASSERT_EQ(event_clients, 2);
  event_comm_broadcast_string("after\n");
  EXPECT_EQ(next_line(clients[0]), "after");
  EXPECT_EQ(next_line(clients[1]), "after");
}

TEST_F(BayBus, ServerListensOnLoopbackOnly) {
  ifaddrs* list = nullptr;
  ASSERT_EQ(getifaddrs(&list), 0);
  in_addr other = {};
  bool found = false;
  for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    in_addr a = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
    if ((ntohl(a.s_addr) >> 24) != 127) {
      other = a;
      found = true;
    }
  }
  freeifaddrs(list);
  if (!found) GTEST_SKIP() << "no non-loopback IPv4 address on this host";
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr = other;
  // A connection to the host's own address stays inside the host, so with no listener bound to
  // that address the kernel refuses it at once.
  EXPECT_NE(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
  EXPECT_EQ(errno, ECONNREFUSED);
  close(fd);
}

// Has two phases: a client that falls behind but then reads gets its lines intact from the
// server's queue, and one that stops reading for good is removed without harm to the other.
TEST_F(BayBus, SlowReaderGetsWholeLinesLaterAndAnOverflowingOneIsDropped) {
  int slow = add_client();
  int other = add_client();
  // Small buffers on both ends so the kernel soon takes only part of a line.
  int small = 4096;
  setsockopt(slow, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  // The slow client connected first, so event_client[0] is the server's end of its connection.
  setsockopt(event_client[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  // Fill the slow client's socket until the server has to queue.
  std::string line = "slot0_fill=" + std::string(1000, 'v') + "\n";
  int sent = 0;
  // Broadcasts numbered lines until the event loop holds a write handler for the slow client, the
  // sign that its socket is full and output is queued. The loop is not pumped here, so it cannot
  // flush that queue meanwhile, and the other client is drained so that only the slow one fills
  // up.
  auto queued = [&] {
    for (; sent < 100000; sent++) {
      std::string l = "slot0_n=" + std::to_string(sent) + std::string(200, '.') + "\n";
      event_comm_broadcast(l.data(), l.size());
      baytest::BusFixture::drain(other);
      pending[other].clear();
      if (event_clients == 2) {
        // Peek at whether a write handler is armed for the slow client.
        for (unsigned e = 0; e < ev->count; e++)
          if (ev->events[e].fd == event_client[0] && ev->events[e].write) return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(queued());
  // Now read everything: every line arrives whole and in sequence.
  for (int i = 0; i < sent; i++) {
    // next_line pumps the loop while it reads, so the server can send the queued rest as the
    // socket empties.
    std::string got = next_line(slow);
    ASSERT_EQ(got, "slot0_n=" + std::to_string(i) + std::string(200, '.')) << i;
  }

  // A client that never reads is dropped once its queue overflows, and the
  // other client stays.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  // Each line is 1012 bytes, so 4000 rounds offer about 4 MB to a client that reads nothing; the
  // loop ends early once the server drops it.
  for (int i = 0; i < 4000 && event_clients == 2; i++) {
    event_comm_broadcast(line.data(), line.size());
    drain(other);
    pending[other].clear();
    pump();
  }
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(event_clients, 1);
  EXPECT_NE(err.find("output queue full"), std::string::npos) << err;
  EXPECT_NE(out.find("Closing fd"), std::string::npos);
}

TEST_F(BayBus, AcceptAtTheDescriptorLimitDoesNotSpin) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  clients.push_back(fd);
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  testing::internal::CaptureStderr();  // needs a descriptor of its own
  // dup returns the lowest free number, and the limit is one above the highest number allowed. If
  // 0 to 9 are open, lowest is 10, and a limit of 10 leaves no number for accept.
  int lowest = dup(0);
  close(lowest);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // This needs no new descriptor: the client socket was opened before the limit fell, and the
  // kernel completes the connection from the listen queue.
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
  pump();
  std::string err = testing::internal::GetCapturedStderr();
  // The limit must be back before add_client below, which needs new descriptors on both ends.
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_NE(err.find("accept: Too many open files"), std::string::npos) << err;
  // The pending connection is gone: the listener is no longer readable and
  // the client sees its connection closed.
  EXPECT_EQ(next_line(fd), "<eof>");
  EXPECT_EQ(event_clients, 0);
  // Later clients are served normally.
  add_client();
  EXPECT_EQ(event_clients, 1);
}

TEST_F(BayBus, RedirectionSendsHookOutputIntoAFile) {
  event_comm* own = event_comm_create_client_with_tcp_no_delay("127.0.0.1", port, ev, own_line, 1);
  ASSERT_NE(own, nullptr);
  baytest::wait_until([] { return event_clients == 1; }, [&] { pump(); });
  baytest::TempDir dir;
  int file = open(dir.file("rec").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);

  // The result is -1 while no redirection is active and the byte count while one is, so only the
  // middle line, a=2, may end up in the file.
  EXPECT_EQ(event_comm_write_redirected("a=1\n", 4), -1);
  event_comm_redirect(nullptr, file);
  EXPECT_TRUE(event_comm_redirected(nullptr));
  EXPECT_EQ(event_comm_write_redirected("a=2\n", 4), 4);
  event_comm_redirect(nullptr, -1);
  EXPECT_FALSE(event_comm_redirected(nullptr));
  EXPECT_EQ(event_comm_write_redirected("a=3\n", 4), -1);
  EXPECT_EQ(baytest::read_file(dir.file("rec")), "a=2\n");

  testing::internal::CaptureStdout();
  // The redirection has already ended, so ending it again only prints a message.
  event_comm_redirect(nullptr, -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "redirection not active, cannot close\n");

  // The default hook reaches the server's parameter store.
  param* p = param_register(0, "bus.hooked");
  param_set_volatile(p);
  // The line is 19 bytes with its newline and travels over the own client's socket, so the
  // parameter changes only after the loop has been pumped.
  EXPECT_EQ(event_comm_write_default("slot0_bus.hooked=9\n", 19), 19);
  baytest::wait_until([&] { return param_get(p) == 9; }, [&] { pump(); });
  EXPECT_EQ(param_get(p), 9);
}

TEST(BayBusClient, WriteFinishesEveryByteThroughPartialWrites) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at 0, so the kernel picks a free one; getsockname reads it back for the
  // client.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof(a);
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  event_comm* comm = event_comm_alloc_with_tcp_no_delay("localhost", ntohs(a.sin_port), 1);
  ASSERT_NE(comm, nullptr);
  int peer = accept(listener, nullptr, nullptr);
  int small = 4096;
  setsockopt(comm->sock, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  // With a small send buffer and a non-blocking socket, the kernel takes the data only in pieces,
  // which makes event_comm_write continue after partial writes.
  fcntl(comm->sock, F_SETFL, fcntl(comm->sock, F_GETFL) | O_NONBLOCK);

  std::string data;
  // The data is at least 3 MiB (3145728 bytes), far more than the small send buffer holds.
  for (int i = 0; data.size() < 3u << 20; i++) data += "slot0_x=" + std::to_string(i) + "\n";
  std::string got;
  // Reading needs its own thread, because the write below can finish only while someone empties
  // the socket.
  std::thread reader([&] {
    char buf[1000];
    ssize_t n;
    while ((n = read(peer, buf, sizeof(buf))) > 0) got.append(buf, static_cast<size_t>(n));
  });
  EXPECT_EQ(event_comm_write(comm, data.data(), data.size()), static_cast<int>(data.size()));
  // The shutdown gives the reader its end of file. It must come before join, which would otherwise
  // wait forever; got may be compared only after join.
  event_comm_shutdown(comm);
  reader.join();
  // A plain truth check keeps megabytes of text out of the failure message.
  EXPECT_TRUE(got == data);
  event_comm_free(comm);
  EXPECT_EQ(event_comm_default(), nullptr);
  close(peer);
  close(listener);

  // Not connected: discarded with a message.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Nothing is expected to listen on port 1. The failed connection still yields an object, with
  // sock at -1, and it must be freed like a connected one.
  event_comm* dead = event_comm_alloc_with_tcp_no_delay("127.0.0.1", 1, 1);
  ASSERT_NE(dead, nullptr);
  EXPECT_EQ(dead->sock, -1);
  EXPECT_EQ(event_comm_write(nullptr, "abc\n", 3), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "event_comm_write: discard abc\n");
  event_comm_free(dead);
}

}  // namespace

namespace {

class BayBusHygiene : public baytest::BusFixture {};

// Both ends of each connection and the listener live in this process, so one socket without
// close-on-exec would show up in the child's listing.
TEST_F(BayBusHygiene, ShellChildrenInheritNoneOfTheBusSockets) {
  event_comm* own = event_comm_create_client_with_tcp_no_delay("127.0.0.1", port, ev, own_line, 1);
  ASSERT_NE(own, nullptr);
  add_client();
  baytest::wait_until([] { return event_clients == 2; }, [&] { pump(); });
  int fd = popen_prio("ls -l /proc/self/fd/", "r");
  ASSERT_GE(fd, 0);
  std::string listing;
  char buf[512];
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0) listing.append(buf, static_cast<size_t>(n));
  pclose_prio(fd);
  // The arrow proves that ls listed something; without this check an empty listing would pass the
  // next one.
  EXPECT_NE(listing.find("->"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("socket:"), std::string::npos) << listing;
}

// An fd_set covers descriptors 0 to 1023, so the server has to turn away a client whose accepted
// socket gets a higher number.
TEST_F(BayBusHygiene, ClientOnADescriptorAboveTheSelectLimitIsRefused) {
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max < 1100) GTEST_SKIP() << "cannot open descriptors above 1024 here";
  rlimit raised = saved;
  raised.rlim_cur = 1100;
  // A soft limit of 1100 allows numbers up to 1099, so accept succeeds above 1023 instead of
  // failing for lack of descriptors.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  clients.push_back(client);
  testing::internal::CaptureStderr();
  // Fill every number below 1024 so the accepted socket lands above it.
  std::vector<int> fillers;
  for (;;) {
    int f = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (f < 0) break;
    if (f >= 1024) {
      // Closing 1024 again makes it the lowest free number, the one accept will get.
      close(f);
      break;
    }
    fillers.push_back(f);
  }
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
  pump();
  for (int f : fillers) close(f);
  setrlimit(RLIMIT_NOFILE, &saved);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("too high, refusing client"), std::string::npos) << err;
  EXPECT_EQ(event_clients, 0);
  EXPECT_EQ(next_line(client), "<eof>");
}

}  // namespace

namespace {

class BayBusBurst : public baytest::BusFixture {};

// Each line carries a value different from the one before, since an unchanged value is not
// published. All 2000 must therefore come back, to the sender as well.
TEST_F(BayBusBurst, ManyLinesInOneWriteReachEveryClientWholeAndInOrder) {
  param_set_volatile(param_register(0, "burst.n"));
  int a = add_client();
  int b = add_client();
  std::string burst;
  for (int i = 1; i <= 2000; i++) burst += "slot0_burst.n=" + std::to_string(i) + "\n";
  size_t off = 0;
  // A write may take only part of the burst, even ending inside a line, so off tracks the
  // progress; pumping in between lets the server read and make room.
  while (off < burst.size()) {
    ssize_t w = write(a, burst.data() + off, burst.size() - off);
    ASSERT_GT(w, 0);
    off += static_cast<size_t>(w);
    pump();
  }
  for (int i = 1; i <= 2000; i++) {
    // While b's line is awaited, lines for a simply collect, and its turn comes next.
    ASSERT_EQ(next_line(b), "slot0_burst.n=" + std::to_string(i));
    ASSERT_EQ(next_line(a), "slot0_burst.n=" + std::to_string(i));
  }
}

}  // namespace
