// A socket client that talks in XML packets: it frames and sends packets,
// cuts the bytes arriving on its socket into packets on the reader thread,
// dispatches them on a process thread (or on the reader), answers with the
// handler's reply, lets a sender wait for a reply of a given type, sends
// "noop" packets on idle links, closes the link when a send takes too long,
// and can queue packets for a send thread. The same class is the connection
// object of a TXMLServer, where it first asks the server for the reply.
//
// Packets handed to SendPacket and SendPacketAsync belong to the call when
// their FreeAfterSend is set (freed once sent or refused); otherwise the
// caller keeps them and must keep them alive until the call returns (for
// SendPacketAsync: until sent).
//
// A reply wait takes the first packet of its type, except that a packet
// whose "msgid" differs from the request's (both carrying one) is a late
// reply to another request and goes to the handler instead.
//
// Locks: the client lock serialises every send and is held through the reply
// wait; the wait slot has a lock of its own, taken briefly by the waiter and
// by the thread that delivers the reply, so a reply never lands in a slot
// whose waiter has returned.
//
// A class that derives from TXMLClient and overrides hooks must call
// ShutdownPackets() in its own destructor.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tlSocketClient.h"
#include "tlXMLClientServer.h"
#include "tl_sync.h"
#include "tl_thread.h"

namespace tl {

class TXMLClient;
class TProcessThread;
class TSendThread;

using PXMLPacket = std::unique_ptr<TXMLPacket>*;
// The handler may set aReply; the client sends it and frees it per its
// FreeAfterSend.
using TPacketEvent = std::function<void(TXMLClient& client, TXMLPacket& packet,
                                        std::unique_ptr<TXMLPacket>& aReply)>;
using TOnLogEvent = std::function<void(const std::string& msg)>;
using TXMLClientNotifyEvent = std::function<void(TXMLClient& sender)>;

constexpr uint32_t kDefaultReplyTimeout = 10000;
constexpr int32_t kDefaultSendQueueLimit = 250;
// What one client may have waiting for its process thread; past either
// bound the connection closes (a peer that sends and never reads its
// replies would otherwise grow the queue without end).
constexpr int32_t kDefaultMaxQueuedPackets = 250;
constexpr int64_t kDefaultMaxQueuedBytes = 2 * static_cast<int64_t>(kDefaultMaxReceiveTotal);
// Time a reply's send may take before the link is closed.
constexpr int32_t kDefaultReplySendTimeout = 10000;
// What the process thread's queue gets to drain when the client goes.
constexpr uint32_t kProcessQueueDrainTimeout = 15000;
// Largest single socket read of the receive path.
constexpr int32_t kReceiveChunk = 65536;
// An attached stream at least this long whose bytes have not all arrived is
// read straight into its own storage, which the received packet's stream
// then takes over (no copy out of the receive buffer).
constexpr size_t kHeldStreamMin = 256 * 1024;
inline constexpr char16_t kNoopPacketType[] = u"noop";

// Receive buffer whose room is not cleared: memory is touched only as bytes
// arrive, so room made for an announced frame costs nothing until it fills.
class TReceiveBuffer {
 public:
  uint8_t* Data() const { return FData.get(); }
  size_t Room() const { return FRoom; }
  // Room for exactly n bytes; the first keep bytes stay.
  void Resize(size_t n, size_t keep);

 private:
  std::unique_ptr<uint8_t[]> FData;
  size_t FRoom = 0;
};

class TXMLClient : public TSocketClient {
 public:
  TXMLClient();
  ~TXMLClient() override;

  // True when the packet went out whole. With reply given, waits up to
  // replyTimeout ms for a packet of replyType (any type when empty), whose
  // copy then arrives in *reply (none when nothing came). sendTimeout 0 means
  // no send time-out; txSize, when given, receives the frame's total.
  bool SendPacket(TXMLPacket* packet, PXMLPacket reply = nullptr, int32_t sendTimeout = 0,
                  const std::u16string& replyType = u"",
                  uint32_t replyTimeout = kDefaultReplyTimeout, int32_t* txSize = nullptr);
  bool SendPacket(const std::u16string& packetType, const std::u16string& command, PXMLPacket reply,
                  int32_t sendTimeout);
  bool SendPacket(const std::u16string& packetType, PXMLPacket reply, int32_t sendTimeout);
  // Queues the packet for the send thread (made on first use). False when
  // the queue is full: the packet is then neither queued nor sent, and freed
  // when its FreeAfterSend is set.
  bool SendPacketAsync(TXMLPacket* packet);
  // Waits up to timeout ms for the next received packet of any type.
  bool WaitForPacket(std::unique_ptr<TXMLPacket>& packet, uint32_t timeout);
  static std::unique_ptr<TXMLPacket> CreatePacket(const std::u16string& packetType,
                                                  const std::u16string& packetSubType);
  static std::unique_ptr<TXMLPacket> CreatePacket(const std::u16string& packetType,
                                                  bool packetSubType);
  // Bytes of the current streaming stream, for the handler of a packet that
  // has one; returns how many were delivered.
  int32_t ReadStream(void* buffer, int32_t size);
  void Close() override;

  // Properties. Set the events before connecting.
  bool Connected() const;
  void SetOnPacket(TPacketEvent e) { FOnPacket = std::move(e); }
  void SetOnConnect(TXMLClientNotifyEvent e) { FOnConnect = std::move(e); }
  void SetOnDisconnect(TXMLClientNotifyEvent e) { FOnDisconnect = std::move(e); }
  void SetOnConnectFailure(TXMLClientNotifyEvent e) { FOnConnectFailure = std::move(e); }
  void SetOnResolveFailure(TXMLClientNotifyEvent e) { FOnResolveFailure = std::move(e); }
  void SetOnReconnect(TXMLClientNotifyEvent e) { FOnReconnect = std::move(e); }
  void SetOnSendTimeout(TXMLClientNotifyEvent e) { FOnSendTimeout = std::move(e); }
  void SetOnStateChanged(TXMLClientNotifyEvent e) { FOnStateChanged = std::move(e); }
  void SetOnDebugLog(TOnLogEvent e) { FOnDebugLog = std::move(e); }
  bool ThreadedProcess() const { return FThreadedProcess.load(); }
  void SetThreadedProcess(bool v) { FThreadedProcess.store(v); }
  // Streamed bytes not yet read. StreamSize and ReadStream belong to the
  // handler of a packet that has a streaming stream (or the waiter holding
  // its copy): the reader is parked until it returns. Before it takes up a
  // frame with streamed bytes the reader waits for the handlers of the
  // packets before it, so for them StreamSize is 0.
  int64_t StreamSize() const { return FRxStreamSize.load(); }
  bool ThreadedSend() const;
  void SetThreadedSend(bool v);
  // Most a received packet may bring: its frame's Total plus its streamed
  // bytes. A packet beyond it (or a frame whose inner lengths do not fit it)
  // closes the connection.
  int32_t MaxReceiveTotal() const { return FMaxReceiveTotal.load(); }
  void SetMaxReceiveTotal(int32_t v) { FMaxReceiveTotal.store(v); }
  // Bounds of what waits for the process thread (packets, frame bytes).
  int32_t MaxQueuedPackets() const { return FMaxQueuedPackets.load(); }
  void SetMaxQueuedPackets(int32_t v) { FMaxQueuedPackets.store(v); }
  int64_t MaxQueuedBytes() const { return FMaxQueuedBytes.load(); }
  void SetMaxQueuedBytes(int64_t v) { FMaxQueuedBytes.store(v); }
  // Send time-out of the replies the client sends for its handlers, in ms
  // (0: none).
  int32_t ReplySendTimeout() const { return FReplySendTimeout.load(); }
  void SetReplySendTimeout(int32_t ms) { FReplySendTimeout.store(ms); }
  // Limit of the send thread's queue (250).
  int32_t SendQueueLimit() const { return FSendQueueLimit.load(); }
  void SetSendQueueLimit(int32_t v);
  // Packets waiting in the send thread's queue.
  int32_t SendQueueCount() const;

 protected:
  void DoReaderStart() override;
  void DoDisconnect() override;
  void DoConnectFailure() override;
  void DoResolveFailure() override;
  void DoDataAvailable() override;
  void DoConnect() override;
  void DoNOOP() override;
  void DoReconnect() override;
  void DoStateChanged(TClientState state) override;
  void DoSendTimeout() override;

  virtual void DoProcessThreadStart() {}
  virtual void DoProcessThreadEnd() {}
  // The reply for a received packet, or none.
  virtual std::unique_ptr<TXMLPacket> DoPacket(TXMLPacket& packet);

  // Closes, releases a waiter, lets the process thread drain its queue and
  // ends both threads. Idempotent; the destructor calls it too.
  void ShutdownPackets();

 private:
  friend class TProcessThread;
  friend class TSendThread;

  void DispatchPacket(TXMLPacket& packet);
  // requestID: the "msgid" the request carries (all zero when none).
  void PrepareWait(PXMLPacket slot, const std::u16string& replyType, const TGUID& requestID = {});
  bool EndWait(uint32_t timeout);
  void WithdrawWait();
  // Reply wait hand-over: true when the packet went to a waiter. With owned
  // (holding packet, fresh from the decoder) the waiter gets the packet
  // itself instead of a copy.
  bool DeliverToWaiter(TXMLPacket& packet, std::unique_ptr<TXMLPacket>* owned = nullptr);
  // Receive path helpers (reader thread).
  bool FillReceiveBuffer();
  size_t Buffered() const { return FRXLength - FRXStreamPos; }
  void SkipUnreadStreaming();
  // Sets up the held stream for the frame at the read position when it has
  // a long attached stream still arriving.
  void PlanHeldStream();
  bool HeldStreamFilling() const {
    return FRXHeld.LengthAt > 0 && FRXHeldFilled < FRXHeld.Bytes.size();
  }
  size_t HeldBytes() const { return FRXHeld.LengthAt > 0 ? FRXHeld.Bytes.size() : 0; }
  void ReceiveViolation(const std::string& why);
  void QueueOverflow();
  void Log(const std::string& msg);
  bool WriteFrame(TXMLPacket& packet, int32_t* txSize);

  int32_t FRXSize = 0;
  std::unique_ptr<TXMLPacket> FRXPacket;
  TReceiveBuffer FRXStream;  // FRXLength bytes of it hold data
  size_t FRXLength = 0;
  size_t FRXStreamPos = 0;
  THeldStream FRXHeld;  // of the frame at FRXStreamPos
  size_t FRXHeldFilled = 0;
  std::string FLogMsg;
  std::mutex FWaitLock;  // guards the three wait fields
  PXMLPacket FWaitForPacket = nullptr;
  std::shared_ptr<win32::Event> FWaitForEvent;
  std::u16string FWaitForPacketType;
  TGUID FWaitForMessageID;  // all zero: any reply of the type is the waiter's
  TXMLClientNotifyEvent FOnDisconnect, FOnConnect;
  TPacketEvent FOnPacket;
  TXMLClientNotifyEvent FOnConnectFailure, FOnResolveFailure, FOnReconnect, FOnStateChanged,
      FOnSendTimeout;
  std::atomic<int64_t> FRxStreamSize{0};
  std::unique_ptr<TProcessThread> FProcessThread;
  mutable std::mutex FSendThreadLock;  // guards the FSendThread pointer
  std::unique_ptr<TSendThread> FSendThread;
  std::atomic<bool> FThreadedProcess{true};
  TOnLogEvent FOnDebugLog;
  std::atomic<int32_t> FMaxReceiveTotal{kDefaultMaxReceiveTotal};
  std::atomic<int32_t> FSendQueueLimit{kDefaultSendQueueLimit};
  std::atomic<int32_t> FMaxQueuedPackets{kDefaultMaxQueuedPackets};
  std::atomic<int64_t> FMaxQueuedBytes{kDefaultMaxQueuedBytes};
  std::atomic<int32_t> FReplySendTimeout{kDefaultReplySendTimeout};
  std::atomic<bool> FPacketsShutDown{false};
};

// Dispatches received packets in arrival order.
class TProcessThread : public win32::Thread {
 public:
  explicit TProcessThread(TXMLClient& client);
  ~TProcessThread() override;
  // Queues the packet (bytes: its frame's size) unless maxPackets are
  // waiting already, or the bytes waiting would pass maxBytes; false, with
  // the packet freed, when refused. The packet being dispatched counts; with
  // nothing waiting, a packet is always taken.
  bool AddPacket(std::unique_ptr<TXMLPacket> packet, size_t bytes, int32_t maxPackets,
                 int64_t maxBytes);
  // Frame bytes of the packets waiting and the one being dispatched.
  int64_t QueuedBytes();
  // Frees every packet still queued.
  void ClearQueue();
  // Reader: waits until the process thread dispatched a streaming packet.
  void WaitForStreaming();
  // Nothing queued and nothing being dispatched.
  bool Idle();
  // Reader: waits until Idle (or the thread is finishing).
  void WaitUntilIdle();
  // Gives queued packets up to timeout ms to be dispatched, frees the rest
  // and ends the thread.
  void Finish(uint32_t timeout);

 protected:
  void Execute() override;

 private:
  void WaitForQueue(uint32_t timeout);

  struct TQueuedPacket {
    std::unique_ptr<TXMLPacket> Packet;
    size_t Bytes = 0;
  };

  TXMLClient& FClient;
  win32::Event FEvent{win32::Event::Reset::kAuto};
  std::mutex FLock;
  std::condition_variable FIdleChanged;  // with FLock
  std::deque<TQueuedPacket> FList;
  int64_t FQueuedBytes = 0;      // guarded by FLock
  size_t FDispatchingBytes = 0;  // guarded by FLock
  win32::Event FStreamingEvent{win32::Event::Reset::kAuto};
  win32::Event FWaitToCloseEvent{win32::Event::Reset::kAuto};
  bool FWaitingToClose = false;  // guarded by FLock
  bool FDispatching = false;     // guarded by FLock
  bool FFinished = false;
  bool FStopping = false;  // guarded by FLock
};

// Sends queued packets in order.
class TSendThread : public win32::Thread {
 public:
  TSendThread(TXMLClient& client, int32_t queueLimit);
  ~TSendThread() override;
  // False, with nothing queued, when QueueLimit packets are waiting.
  bool Add(TXMLPacket* packet);
  int32_t Count();
  int32_t QueueLimit() const { return FQueueLimit.load(); }
  void SetQueueLimit(int32_t v) { FQueueLimit.store(v); }

 protected:
  void Execute() override;

 private:
  void ClearQueue();

  std::mutex FLock;
  TXMLClient& FClient;
  win32::Event FEvent{win32::Event::Reset::kAuto};
  std::deque<TXMLPacket*> FPackets;
  std::atomic<int32_t> FQueueLimit;
};

}  // namespace tl
