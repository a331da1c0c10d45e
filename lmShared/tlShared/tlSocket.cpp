#include "tlSocket.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <vector>

#include "tlSocketErrors.h"

namespace tl {

namespace {
constexpr size_t kMaxLine = 10240;
constexpr int32_t kBufferSize = 65536;

sockaddr_in MakeAddr(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = htons(port);
  return a;
}

void SetBufferSize(int fd, int optname, int size) {
  int v = std::max(size, kBufferSize);
  setsockopt(fd, SOL_SOCKET, optname, &v, sizeof v);
}
}  // namespace

// Owns the descriptor; whoever drops the last reference closes it.
struct TksSocket::Handle {
  explicit Handle(int f) : fd(f) {}
  ~Handle() { ::close(fd); }
  int fd;
  // Odd while ConnectTo runs on it; it goes up at the start and the end of
  // each connect. The connect alone records how it went: a send that
  // overlapped one fails on its own.
  std::atomic<uint32_t> connects{0};
};

TksSocket::TksSocket() = default;

TksSocket::TksSocket(bool udp) : FUDP(udp) {}

TksSocket::TksSocket(Adopt, int socket) {
  Install(socket);
  FConnected = socket != kInvalidSocket;
  ApplyBufferRule();
}

TksSocket::TksSocket(int socket, const sockaddr_in& peer) {
  Install(socket);
  FConnected = socket != kInvalidSocket;
  FRemoteAddress = peer.sin_addr.s_addr;
  FRemotePort = ntohs(peer.sin_port);
  if (socket != kInvalidSocket) ReadLocalName(socket);
  FLineBuffer.clear();
  ApplyBufferRule();
}

TksSocket::~TksSocket() {
  Close();
}

std::shared_ptr<TksSocket::Handle> TksSocket::Acquire() const {
  std::lock_guard<std::mutex> g(FHandleLock);
  return FSocket;
}

TksSocket::TConnection TksSocket::Established() const {
  std::lock_guard<std::mutex> g(FHandleLock);
  return FConnected.load() ? FSocket : nullptr;
}

void TksSocket::Install(int socket) {
  std::shared_ptr<Handle> h = socket == kInvalidSocket ? nullptr : std::make_shared<Handle>(socket);
  std::lock_guard<std::mutex> g(FHandleLock);
  FSocket = std::move(h);
  // A new descriptor starts clean, whatever a call on the old one (or on
  // none) recorded meanwhile.
  FLastError = 0;
}

int TksSocket::Socket() const {
  auto h = Acquire();
  return h ? h->fd : kInvalidSocket;
}

void TksSocket::SetSocket(int socket) {
  Close();
  FLastError = 0;
  FLineBuffer.clear();
  Install(socket);
  FConnected = socket != kInvalidSocket;
}

void TksSocket::RecordError(int32_t code, const Handle* on) {
  const int32_t error = code != 0 ? code : ErrnoToWinsock(errno);
  // Another thread may have closed and renewed the descriptor since the call
  // began: what failed on the old one is not the new connection's error.
  std::lock_guard<std::mutex> g(FHandleLock);
  if (FSocket.get() == on) FLastError = error;
}

void TksSocket::RecordCallError(const std::shared_ptr<Handle>& h, uint32_t connectsBefore) {
  const int32_t error = ErrnoToWinsock(errno);
  // Under the lock the connect's end also takes: either the connect ended
  // first (the count moved) or its outcome overwrites this.
  std::lock_guard<std::mutex> g(FHandleLock);
  if (FSocket == h && connectsBefore % 2 == 0 && h->connects.load() == connectsBefore)
    FLastError = error;
}

void TksSocket::EndOfStream(const std::shared_ptr<Handle>& h, bool graceful) {
  {
    std::lock_guard<std::mutex> g(FHandleLock);
    if (FSocket != h) return;  // a newer connection is not the one that ended
    if (graceful) FGraceClose = true;
    FLastError = kWSAECONNRESET;
    FSocket.reset();
    FConnected = false;
  }
  ::shutdown(h->fd, SHUT_RDWR);
}

void TksSocket::ApplyBufferRule() {
  if (FSendPacketSize <= 8192) return;
  auto h = Acquire();
  if (!h) return;
  SetBufferSize(h->fd, SO_RCVBUF, kBufferSize);
  SetBufferSize(h->fd, SO_SNDBUF, kBufferSize);
}

void TksSocket::SetSendPacketSize(int32_t v) {
  if (v == FSendPacketSize) return;
  FSendPacketSize = v;
  ApplyBufferRule();
}

void TksSocket::ReadLocalName(int fd) {
  FPort = 0;
  FAddress = 0xFFFFFFFFu;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
    FAddress = local.sin_addr.s_addr;
    FPort = ntohs(local.sin_port);
  } else {
    RecordError();
  }
}

bool TksSocket::CreateSocket() {
  Close();
  FLastError = 0;
  FGraceClose = false;
  FLineBuffer.clear();
  int fd = FUDP ? ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP)
                : ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    RecordError();
    return false;
  }
  Install(fd);
  const int one = 1;
  // TCP too: a listener restarted on its port must not wait for the old
  // connections' TIME_WAIT to pass.
  if (FReuseAddress) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (FUDP) {
    if (FBroadcast) setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  } else if (FLowLatency) {
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ApplyBufferRule();
  // The descriptor exists: what other threads' calls record on it from now
  // on is theirs.
  return true;
}

bool TksSocket::Bind() {
  auto h = Acquire();
  if (!h) {
    RecordError(kWSAENOTSOCK);
    return false;
  }
  sockaddr_in a = MakeAddr(FAddress, FPort);
  if (::bind(h->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    RecordError(0, h.get());
    return false;
  }
  ReadLocalName(h->fd);
  return !Error();
}

bool TksSocket::Listen(int backlog) {
  auto h = Acquire();
  if (!h) {
    RecordError(kWSAENOTSOCK);
    return false;
  }
  if (::listen(h->fd, backlog) != 0) RecordError(0, h.get());
  return !Error();
}

bool TksSocket::Connect() {
  return ConnectTo(FAddress, FPort);
}

bool TksSocket::ConnectTo(uint32_t address, uint16_t port) {
  FRemoteAddress = address;
  FRemotePort = port;
  FLastError = 0;
  auto h = Acquire();
  if (!h) {
    RecordError(kWSAENOTSOCK);
    FConnected = false;
    return false;
  }
  // Connect without blocking, then wait for the outcome ourselves: the wait
  // is bounded, and a Close from another thread (which shuts the socket down
  // and swaps the handle out) ends it at once. The outcome is this call's
  // own: other threads may record errors of their own calls meanwhile.
  int error = 0;
  ++h->connects;
  int fd = h->fd;
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  sockaddr_in a = MakeAddr(address, port);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (rc != 0 && errno != EINPROGRESS) {
    error = ErrnoToWinsock(errno);
  } else if (rc != 0) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(FConnectTimeout.load());
    for (;;) {
      if (Acquire() != h) {
        error = kWSAEINTR;
        break;
      }
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        error = kWSAETIMEDOUT;
        break;
      }
      pollfd p{fd, POLLOUT, 0};
      // Slices of at most 250 ms: a safety net should a shutdown during the
      // handshake not wake the wait.
      int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 250)));
      if (n < 0) {
        if (errno == EINTR) continue;
        error = ErrnoToWinsock(errno);
        break;
      }
      if (n == 0) continue;
      if (Acquire() != h) {
        error = kWSAEINTR;
        break;
      }
      int err = 0;
      socklen_t len = sizeof err;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      if (err != 0)
        error = ErrnoToWinsock(err);
      else if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
        error = kWSAECONNABORTED;
      break;
    }
  }
  fcntl(fd, F_SETFL, flags);
  std::lock_guard<std::mutex> g(FHandleLock);
  if (FSocket != h && error == 0) error = kWSAEINTR;  // closed as it connected
  // A fresh connection starts without the errors of calls made while it was
  // being set up (a send still using the connection it replaces).
  if (FSocket == h || !FSocket) FLastError = error;
  FConnected = error == 0;
  ++h->connects;
  return error == 0;
}

std::unique_ptr<TksSocket> TksSocket::AcceptSocket() {
  auto h = Acquire();
  if (!h) {
    RecordError(kWSAENOTSOCK);
    return nullptr;
  }
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  int fd;
  do {
    fd = ::accept4(h->fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    RecordError(0, h.get());
    return nullptr;
  }
  return std::make_unique<TksSocket>(fd, peer);
}

bool TksSocket::DropPendingConnection() {
  auto h = Acquire();
  if (!h) return false;
  pollfd p{h->fd, POLLIN, 0};
  if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLIN)) return false;
  int fd = ::accept4(h->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

uint32_t TksSocket::PendingDataSize() {
  auto h = Acquire();
  int n = 0;
  if (!h) {
    RecordError(kWSAENOTSOCK);
    return 0;
  }
  if (ioctl(h->fd, FIONREAD, &n) != 0) {
    RecordError(0, h.get());
    return 0;
  }
  return static_cast<uint32_t>(n);
}

int32_t TksSocket::Read(void* buffer, int32_t size) {
  FReadCount.fetch_add(1, std::memory_order_relaxed);
  auto h = Acquire();
  if (!h) {
    RecordError(kWSAENOTSOCK);
    return -1;
  }
  const uint32_t connects = h->connects.load();
  ssize_t n;
  do {
    n = ::recv(h->fd, buffer, static_cast<size_t>(std::max(size, 0)), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    RecordCallError(h, connects);
    return -1;
  }
  if (n == 0 && size > 0) EndOfStream(h, true);
  return static_cast<int32_t>(n);
}

bool TksSocket::ReadStr(std::string& str) {
  char buf[4096];
  int32_t n = Read(buf, sizeof buf);
  if (n > 0) str.append(buf, static_cast<size_t>(n));
  return !Error() && str.size() < kMaxLine;
}

bool TksSocket::ReadLN(std::string& str) {
  str.clear();
  FLineBuffer.clear();
  bool result = true;
  while (result && FLineBuffer.find("\r\n") == std::string::npos) {
    char c;
    int32_t n = Read(&c, 1);
    if (n == 1) FLineBuffer += c;
    result = !Error() && n == 1 && FLineBuffer.size() <= kMaxLine;
  }
  // The code page round trip of the 8-bit text is the identity, so the split
  // works on the bytes directly.
  size_t pos = FLineBuffer.find("\r\n");
  if (pos == std::string::npos) {
    str = std::move(FLineBuffer);
    FLineBuffer.clear();
  } else {
    str = FLineBuffer.substr(0, pos);
    FLineBuffer.erase(0, pos + 2);
  }
  return result;
}

int32_t TksSocket::ReadStream(std::iostream& stream) {
  stream.seekp(0, std::ios::end);
  std::vector<char> buf(kBufferSize);
  int32_t n = Read(buf.data(), kBufferSize);
  if (n <= 0) return 0;
  stream.write(buf.data(), n);
  return n;
}

int32_t TksSocket::ReadFrom(void* buffer, int32_t size, uint32_t& senderAddress,
                            uint16_t& senderPort) {
  auto h = Acquire();
  if (!h) {
    RecordError(kWSAENOTSOCK);
    return -1;
  }
  sockaddr_in from{};
  socklen_t len = sizeof from;
  ssize_t n;
  do {
    n = ::recvfrom(h->fd, buffer, static_cast<size_t>(std::max(size, 0)), 0,
                   reinterpret_cast<sockaddr*>(&from), &len);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    RecordError(0, h.get());
    return -1;
  }
  senderAddress = from.sin_addr.s_addr;
  senderPort = ntohs(from.sin_port);
  return static_cast<int32_t>(n);
}

int32_t TksSocket::Write(const void* buffer, int32_t size) {
  return Write(Acquire(), buffer, size);
}

int32_t TksSocket::Write(const TConnection& h, const void* buffer, int32_t size) {
  if (!h) {
    RecordError(kWSAENOTSOCK);
    return -1;
  }
  const uint32_t connects = h->connects.load();
  ssize_t n;
  do {
    n = ::send(h->fd, buffer, static_cast<size_t>(std::max(size, 0)), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    RecordCallError(h, connects);
    return -1;
  }
  if (n == 0 && size > 0) EndOfStream(h, false);
  return static_cast<int32_t>(n);
}

bool TksSocket::WriteAll(const void* buffer, int32_t size) {
  return WriteAll(Acquire(), buffer, size);
}

bool TksSocket::WriteAll(const TConnection& connection, const void* buffer, int32_t size) {
  const char* p = static_cast<const char*>(buffer);
  int32_t left = size;
  while (left > 0 && !Error()) {
    int32_t n = Write(connection, p, left);
    if (n <= 0) break;
    p += n;
    left -= n;
  }
  // A connection that was replaced meanwhile records nothing: what is left
  // unwritten tells.
  return left <= 0 && !Error();
}

bool TksSocket::WriteStr(const std::string& str) {
  return WriteAll(str.data(), static_cast<int32_t>(str.size()));
}

bool TksSocket::WriteLN(const std::string& str) {
  return WriteStr(str + "\r\n");
}

bool TksSocket::WriteStream(std::iostream& stream) {
  return WriteStream(Acquire(), stream);
}

bool TksSocket::WriteStream(const TConnection& connection, std::iostream& stream) {
  auto pos = stream.tellg();
  stream.seekg(0, std::ios::end);
  auto total = static_cast<int64_t>(stream.tellg());
  stream.seekg(pos);
  int32_t chunk =
      static_cast<int32_t>(std::min<int64_t>(FSendPacketSize, std::max<int64_t>(total, 0)));
  std::vector<char> buf(static_cast<size_t>(std::max(chunk, 0)));
  auto readChunk = [&]() -> int32_t {
    if (chunk <= 0) return 0;
    stream.read(buf.data(), chunk);
    int32_t got = static_cast<int32_t>(stream.gcount());
    if (!stream) stream.clear();
    if (FOnStreamProgress) FOnStreamProgress(stream, got);
    return got;
  };
  int32_t got = readChunk();
  if (chunk <= 0 && FOnStreamProgress) FOnStreamProgress(stream, 0);
  while (got > 0 && !Error()) {
    if (!WriteAll(connection, buf.data(), got)) return false;
    got = readChunk();
  }
  return !Error();
}

bool TksSocket::WriteTo(uint32_t address, uint16_t port, const void* data, int32_t size) {
  auto h = Acquire();
  if (!h) {
    RecordError(kWSAENOTSOCK);
    return false;
  }
  sockaddr_in a = MakeAddr(address, port);
  ssize_t n = ::sendto(h->fd, data, static_cast<size_t>(std::max(size, 0)), MSG_NOSIGNAL,
                       reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (n < 0) {
    RecordError(0, h.get());
    return false;
  }
  return true;
}

int32_t TksSocket::WaitForData(int32_t sec, int32_t usec) {
  auto h = Acquire();
  if (!h) return 2;
  int timeout = -1;
  if (sec > -1 || usec > -1) {
    long long ms =
        static_cast<long long>(std::max(sec, 0)) * 1000 + (std::max(usec, 0) + 999) / 1000;
    timeout = static_cast<int>(std::min<long long>(ms, 0x7FFFFFFF));
  }
  pollfd p{h->fd, POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, timeout);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return 2;
  if (n == 0) return 0;
  if (p.revents & POLLNVAL) return 2;
  return (p.revents & (POLLIN | POLLHUP | POLLERR | POLLRDHUP)) ? 1 : 2;
}

void TksSocket::Close() {
  std::shared_ptr<Handle> h;
  {
    std::lock_guard<std::mutex> g(FHandleLock);
    h.swap(FSocket);
  }
  // Both directions: on this platform only a shutdown wakes a thread that is
  // blocked on the socket. The descriptor closes with the last reference.
  if (h) ::shutdown(h->fd, SHUT_RDWR);
  FConnected = false;
}

bool TksSocket::SetBlocking(bool blocking) {
  auto h = Acquire();
  if (!h) {
    RecordError(kWSAENOTSOCK);
    return false;
  }
  int v = blocking ? 0 : 65535;
  if (ioctl(h->fd, FIONBIO, &v) != 0) RecordError(0, h.get());
  return !Error();
}

}  // namespace tl
