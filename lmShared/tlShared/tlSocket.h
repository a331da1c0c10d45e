// Blocking IPv4 socket (TCP or UDP) that records its last error instead of
// raising. One thread may read and wait while others write and close: Close
// shuts the socket down and swaps the handle out, so a blocked reader or
// writer wakes at once, and the descriptor itself is closed only when the
// last operation still using it has returned (its number is never reused
// under a running call).
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>

namespace tl {

constexpr int kInvalidSocket = -1;
constexpr int kDefaultListenBacklog = 5;

// Progress of a stream transfer: the stream and the bytes just taken from it.
using TStreamEvent = std::function<void(std::iostream& stream, int32_t count)>;

class TksSocket {
  struct Handle;

 public:
  struct Adopt {};
  // The connection as it is at the time of asking. Writes given it go to
  // that connection or fail, even when the socket is renewed for another
  // meanwhile, so a message sent in several writes never straddles two.
  using TConnection = std::shared_ptr<Handle>;

  TksSocket();
  explicit TksSocket(bool udp);
  // Wraps an existing connected handle.
  TksSocket(Adopt, int socket);
  // Wraps a handle returned by accept, with the peer's address record.
  TksSocket(int socket, const sockaddr_in& peer);
  ~TksSocket();
  TksSocket(const TksSocket&) = delete;
  TksSocket& operator=(const TksSocket&) = delete;

  bool CreateSocket();
  bool Bind();
  // Backlog 5 unless told otherwise: a server that must take bursts of
  // connections asks for more.
  bool Listen(int backlog = kDefaultListenBacklog);
  bool Connect();
  bool ConnectTo(uint32_t address, uint16_t port);
  std::unique_ptr<TksSocket> AcceptSocket();
  // Listener: accepts a connection that is already waiting and closes it at
  // once, without blocking; true when one was dropped. For a server out of
  // descriptors, whose pending connection would otherwise wait forever.
  bool DropPendingConnection();
  uint32_t PendingDataSize();

  int32_t Read(void* buffer, int32_t size);
  bool ReadStr(std::string& str);
  bool ReadLN(std::string& str);
  int32_t ReadStream(std::iostream& stream);
  int32_t ReadFrom(void* buffer, int32_t size, uint32_t& senderAddress, uint16_t& senderPort);

  TConnection Current() const { return Acquire(); }
  // The connection only once it is established, else none: a socket that is
  // still connecting has a non-blocking descriptor, so a large write started
  // on it could stop part-way and leave a torn frame on the new link.
  TConnection Established() const;
  int32_t Write(const void* buffer, int32_t size);
  int32_t Write(const TConnection& connection, const void* buffer, int32_t size);
  bool WriteAll(const void* buffer, int32_t size);
  bool WriteAll(const TConnection& connection, const void* buffer, int32_t size);
  bool WriteStr(const std::string& str);
  bool WriteLN(const std::string& str);
  bool WriteStream(std::iostream& stream);
  bool WriteStream(const TConnection& connection, std::iostream& stream);
  bool WriteTo(uint32_t address, uint16_t port, const void* data, int32_t size);

  // The reader calls these around its waits; nothing to prepare here.
  void InitWaitFor() {}
  void DeInitWaitFor() {}
  // 0 time-out, 1 data or end of stream ready, 2 failure. Negative Sec and
  // USec both mean no time limit.
  int32_t WaitForData(int32_t sec, int32_t usec);

  void ClearLineBuffer() { FLineBuffer.clear(); }
  void Close();
  bool SetBlocking(bool blocking);

  // Properties.
  uint32_t Address() const { return FAddress.load(); }
  void SetAddress(uint32_t a) { FAddress.store(a); }
  uint32_t RemoteAddress() const { return FRemoteAddress.load(); }
  uint16_t Port() const { return FPort.load(); }
  void SetPort(uint16_t p) { FPort.store(p); }
  uint16_t RemotePort() const { return FRemotePort.load(); }
  bool Connected() const { return FConnected.load() && FLastError.load() == 0; }
  int32_t LastError() const { return FLastError.load(); }
  void SetLastError(int32_t e) { FLastError.store(e); }
  bool Error() const { return FLastError.load() != 0; }
  int Socket() const;
  void SetSocket(int socket);
  bool ClosedGracefully() const { return FGraceClose.load(); }
  bool UDP() const { return FUDP; }
  void SetUDP(bool v) { FUDP = v; }
  bool HasLine() const { return FLineBuffer.find("\r\n") != std::string::npos; }
  const std::string& LineBuffer() const { return FLineBuffer; }
  bool LowLatencyOverBandWidth() const { return FLowLatency; }
  void SetLowLatencyOverBandWidth(bool v) { FLowLatency = v; }
  void SetOnStreamProgress(TStreamEvent e) { FOnStreamProgress = std::move(e); }
  // Number of Read calls so far: tells a reader whether a hook took anything.
  uint64_t ReadCount() const { return FReadCount.load(); }
  int64_t BytesWritten() const { return FBytesWritten.load(); }
  void SetBytesWritten(int64_t v) { FBytesWritten.store(v); }
  int32_t SendPacketSize() const { return FSendPacketSize; }
  void SetSendPacketSize(int32_t v);
  bool Broadcast() const { return FBroadcast; }
  void SetBroadcast(bool v) { FBroadcast = v; }
  bool ReuseAddress() const { return FReuseAddress; }
  void SetReuseAddress(bool v) { FReuseAddress = v; }
  // Upper bound of a connect attempt in ms (the system's own SYN time-out is
  // minutes long); a Close from another thread aborts the attempt earlier.
  uint32_t ConnectTimeout() const { return FConnectTimeout.load(); }
  void SetConnectTimeout(uint32_t ms) { FConnectTimeout.store(ms); }

 private:
  std::shared_ptr<Handle> Acquire() const;
  void Install(int socket);
  // Records the error of a call made on the descriptor `on` (none: the call
  // found no descriptor), unless the descriptor was renewed meanwhile.
  void RecordError(int32_t code = 0, const Handle* on = nullptr);
  // Records the failure (errno) of a read or send on `h` begun when its
  // connect count was `connectsBefore`, unless a connect overlapped it (the
  // connect records its own outcome).
  void RecordCallError(const std::shared_ptr<Handle>& h, uint32_t connectsBefore);
  // The peer ended the connection of `h`: closes it if it is still current.
  void EndOfStream(const std::shared_ptr<Handle>& h, bool graceful);
  void ApplyBufferRule();
  void ReadLocalName(int fd);

  std::shared_ptr<Handle> FSocket;
  mutable std::mutex FHandleLock;  // guards only the FSocket pointer swap
  bool FUDP = false;
  std::atomic<int32_t> FLastError{0};
  std::atomic<uint32_t> FAddress{0};
  std::atomic<uint32_t> FRemoteAddress{0};
  std::atomic<uint16_t> FPort{0};
  std::atomic<uint16_t> FRemotePort{0};
  std::string FLineBuffer;
  std::atomic<bool> FGraceClose{false};
  std::atomic<bool> FConnected{false};
  bool FLowLatency = false;
  TStreamEvent FOnStreamProgress;
  std::atomic<int64_t> FBytesWritten{0};
  std::atomic<uint64_t> FReadCount{0};
  int32_t FSendPacketSize = 65536;
  bool FBroadcast = false;
  bool FReuseAddress = false;
  std::atomic<uint32_t> FConnectTimeout{20000};
};

}  // namespace tl
