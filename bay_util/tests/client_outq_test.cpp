// The output queue of a server's client over a real socket pair: messages
// are queued whole or not at all, the bytes leave in order however the
// socket takes them, and the limit applies the server's chosen policy.
#include "client_outq.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

using Q = ClientOutQueue;

// Both ends are nonblocking, so a full socket makes push return instead of stalling the test's
// only thread, and drain stops once nothing is left. If socketpair fails, both members stay -1;
// tests check ours before using the pair.
struct SocketPair {
  int ours = -1, peer = -1;
  SocketPair() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
    ours = sv[0];
    peer = sv[1];
    fcntl(ours, F_SETFL, fcntl(ours, F_GETFL) | O_NONBLOCK);
    fcntl(peer, F_SETFL, fcntl(peer, F_GETFL) | O_NONBLOCK);
    // A small send buffer makes sure the roughly 209 KB queued by the ordering test cannot leave
    // in one push.
    int small = 4096;
    setsockopt(ours, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  }
  ~SocketPair() {
    if (ours >= 0) close(ours);
    if (peer >= 0) close(peer);
  }
  std::string drain() const {
    std::string got;
    char buf[65536];
    // An empty socket gives -1 and a closed one 0; both end the loop with what was read so far.
    for (ssize_t n; (n = recv(peer, buf, sizeof(buf), 0)) > 0;)
      got.append(buf, static_cast<size_t>(n));
    return got;
  }
};

// The number makes each message unique, so a lost, repeated or swapped one shows up in the final
// comparison: message(27) is a hundred 'b' followed by "27\n".
std::string message(int i) {
  return std::string(100, static_cast<char>('a' + i % 26)) + std::to_string(i) + "\n";
}

TEST(ClientOutQueue, TheLimitMissesTheMessageOrAsksToDropTheClient) {
  struct Case {
    Q::Overflow policy;
    Q::Append at_limit;
  };
  for (Case c : {Case{Q::Overflow::kDropMessage, Q::Append::kMissed},
                 Case{Q::Overflow::kDropClient, Q::Append::kOverflow}}) {
    Q q(250, c.policy);
    const std::string m(150, 'm');
    EXPECT_EQ(q.append(m.data(), 100), Q::Append::kQueued);
    // 100 + 150 = 250, so the limit itself is still allowed and only the next byte is refused.
    EXPECT_EQ(q.append(m.data(), 150), Q::Append::kQueued) << "exactly at the limit fits";
    EXPECT_EQ(q.append("x", 1), c.at_limit);
    EXPECT_EQ(q.size(), 250u) << "nothing of a refused message is queued";
    q.clear();
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(q.append("x", 1), Q::Append::kQueued);
  }
}

TEST(ClientOutQueue, BytesLeaveInOrderHoweverTheSocketTakesThem) {
  SocketPair sp;
  ASSERT_GE(sp.ours, 0);
  Q q(1 << 20, Q::Overflow::kDropMessage);
  std::string want;
  for (int i = 0; i < 2000; ++i) {
    std::string m = message(i);
    ASSERT_EQ(q.append(m.data(), m.size()), Q::Append::kQueued);
    want += m;
  }
  EXPECT_EQ(q.push(sp.ours), Q::Push::kPartial) << "far more than the socket holds";
  EXPECT_EQ(q.push(sp.ours), Q::Push::kBlocked) << "nothing more fits until the peer reads";
  std::string got;
  // The bound on rounds turns a queue that never empties into a failed check rather than a hang.
  for (int rounds = 0; rounds < 10000 && !q.empty(); ++rounds) {
    got += sp.drain();
    Q::Push r = q.push(sp.ours);
    ASSERT_NE(r, Q::Push::kFailed);
  }
  EXPECT_EQ(q.push(sp.ours), Q::Push::kDone);
  got += sp.drain();
  EXPECT_EQ(got, want);
}

TEST(ClientOutQueue, AGonePeerFailsWithErrnoAndKeepsTheQueue) {
  SocketPair sp;
  ASSERT_GE(sp.ours, 0);
  close(sp.peer);
  // Keeps the destructor from closing the same number twice.
  sp.peer = -1;
  Q q(1024, Q::Overflow::kDropClient);
  q.append("hello", 5);
  // Cleared first so that the EPIPE checked below can only come from push.
  errno = 0;
  EXPECT_EQ(q.push(sp.ours), Q::Push::kFailed);
  EXPECT_EQ(errno, EPIPE);
  EXPECT_EQ(q.size(), 5u);
}

}  // namespace
