#include "tlXMLClient.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "tlLogFile.h"
#include "tlXMLServer.h"

namespace tl {

namespace {
// A receive buffer this large that holds little is given back.
constexpr size_t kReceiveBufferKeep = 1u << 20;
// WriteAll takes a signed 32-bit size; a stream may be just below 2 GiB.
constexpr size_t kLargestWrite = 1u << 30;
// Frame ranges below this size are gathered into one write.
constexpr size_t kCoalesceLimit = 65536;

bool SameGUID(const TGUID& a, const TGUID& b) {
  return a.D1 == b.D1 && a.D2 == b.D2 && a.D3 == b.D3 && std::memcmp(a.D4, b.D4, sizeof a.D4) == 0;
}

// The "msgid" a packet goes out with (all zero when it carries none).
TGUID RequestID(TXMLPacket& packet) {
  if (TXMLElement* root = packet.Data().Root())
    if (root->Attributes().Find(kPacketMessageID))
      return root->Attrib(kPacketMessageID).AsGUID(nullptr);
  return TGUID{};
}

int32_t ReadInt32(const uint8_t* p) {
  uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  return static_cast<int32_t>(v);
}
}  // namespace

void TReceiveBuffer::Resize(size_t n, size_t keep) {
  std::unique_ptr<uint8_t[]> room(new uint8_t[n]);
  if (keep > 0) std::memcpy(room.get(), FData.get(), std::min(keep, n));
  FData = std::move(room);
  FRoom = n;
}

// ---------------------------------------------------------------- process thread

TProcessThread::TProcessThread(TXMLClient& client) : FClient(client) {
  set_name("XMLClientProcess");
}

TProcessThread::~TProcessThread() {
  Finish(kProcessQueueDrainTimeout);
}

bool TProcessThread::AddPacket(std::unique_ptr<TXMLPacket> packet, size_t bytes, int32_t maxPackets,
                               int64_t maxBytes) {
  {
    std::lock_guard<std::mutex> g(FLock);
    const int64_t waiting = static_cast<int64_t>(FList.size()) + (FDispatching ? 1 : 0);
    // One packet is always taken, whatever its size: the receive limit
    // bounds it.
    if (waiting > 0 &&
        (waiting >= maxPackets || FQueuedBytes + static_cast<int64_t>(bytes) > maxBytes))
      return false;
    FQueuedBytes += static_cast<int64_t>(bytes);
    FList.push_back(TQueuedPacket{std::move(packet), bytes});
  }
  FEvent.Set();
  return true;
}

int64_t TProcessThread::QueuedBytes() {
  std::lock_guard<std::mutex> g(FLock);
  return FQueuedBytes;
}

void TProcessThread::WaitForStreaming() {
  FStreamingEvent.Wait();
}

bool TProcessThread::Idle() {
  std::lock_guard<std::mutex> g(FLock);
  return FList.empty() && !FDispatching;
}

void TProcessThread::WaitUntilIdle() {
  std::unique_lock<std::mutex> g(FLock);
  FIdleChanged.wait(g, [&] { return FStopping || (FList.empty() && !FDispatching); });
}

void TProcessThread::Finish(uint32_t timeout) {
  if (FFinished) return;
  FFinished = true;
  if (Started()) WaitForQueue(timeout);
  {
    std::lock_guard<std::mutex> g(FLock);
    FStopping = true;
  }
  FIdleChanged.notify_all();
  Terminate();
  FEvent.Set();
  FStreamingEvent.Set();
  Join();
  ClearQueue();
}

void TProcessThread::WaitForQueue(uint32_t timeout) {
  {
    std::lock_guard<std::mutex> g(FLock);
    if (FList.empty()) return;
    FWaitingToClose = true;
  }
  FEvent.Set();
  FWaitToCloseEvent.Wait(timeout);
}

void TProcessThread::ClearQueue() {
  std::deque<TQueuedPacket> doomed;
  {
    std::lock_guard<std::mutex> g(FLock);
    doomed.swap(FList);
    for (const auto& q : doomed) FQueuedBytes -= static_cast<int64_t>(q.Bytes);
  }
  FIdleChanged.notify_all();
  for (auto& q : doomed)
    if (!q.Packet->FreeAfterProcess()) q.Packet.release();  // its handler-to-be owns it
}

void TProcessThread::Execute() {
  try {
    FClient.DoProcessThreadStart();
  } catch (...) {
  }
  while (!Terminated()) {
    FEvent.Wait();
    while (!Terminated()) {
      std::unique_ptr<TXMLPacket> packet;
      {
        std::lock_guard<std::mutex> g(FLock);
        if (FDispatching) FQueuedBytes -= static_cast<int64_t>(FDispatchingBytes);
        FDispatching = false;
        if (FList.empty()) {
          FIdleChanged.notify_all();
          break;
        }
        packet = std::move(FList.front().Packet);
        FDispatchingBytes = FList.front().Bytes;
        FList.pop_front();
        FDispatching = true;
      }
      FClient.DispatchPacket(*packet);
      const bool streaming = packet->HasStreamingStream();
      if (packet->FreeAfterProcess())
        packet.reset();
      else
        packet.release();  // the handler kept it
      // The reader waits for a streaming packet's dispatch before it reads on.
      if (streaming) FStreamingEvent.Set();
    }
    std::lock_guard<std::mutex> g(FLock);
    if (FWaitingToClose && FList.empty()) FWaitToCloseEvent.Set();
  }
  try {
    FClient.DoProcessThreadEnd();
  } catch (...) {
  }
}

// ---------------------------------------------------------------- send thread

TSendThread::TSendThread(TXMLClient& client, int32_t queueLimit)
    : FClient(client), FQueueLimit(queueLimit) {
  set_name("XMLClientSendThread");
  Start();
}

TSendThread::~TSendThread() {
  Terminate();
  FEvent.Set();
  Join();
  ClearQueue();
}

bool TSendThread::Add(TXMLPacket* packet) {
  bool queued = false;
  {
    std::lock_guard<std::mutex> g(FLock);
    if (static_cast<int32_t>(FPackets.size()) < FQueueLimit.load()) {
      FPackets.push_back(packet);
      queued = true;
    }
  }
  FEvent.Set();
  return queued;
}

int32_t TSendThread::Count() {
  std::lock_guard<std::mutex> g(FLock);
  return static_cast<int32_t>(FPackets.size());
}

void TSendThread::ClearQueue() {
  std::deque<TXMLPacket*> doomed;
  {
    std::lock_guard<std::mutex> g(FLock);
    doomed.swap(FPackets);
  }
  for (TXMLPacket* p : doomed)
    if (p->FreeAfterSend()) delete p;
}

void TSendThread::Execute() {
  while (!Terminated()) {
    if (!FEvent.Wait()) continue;
    while (!Terminated()) {
      TXMLPacket* packet = nullptr;
      {
        std::lock_guard<std::mutex> g(FLock);
        if (FPackets.empty()) break;
        packet = FPackets.front();
        FPackets.pop_front();
      }
      FClient.SendPacket(packet, nullptr, 0, u"", kDefaultReplyTimeout, nullptr);
    }
  }
}

// ---------------------------------------------------------------- client

TXMLClient::TXMLClient() {
  FRXPacket = std::make_unique<TXMLPacket>();
  FRXPacket->SetFreeAfterSend(false);
  FProcessThread = std::make_unique<TProcessThread>(*this);
  FProcessThread->Start();
}

TXMLClient::~TXMLClient() {
  ShutdownPackets();
}

void TXMLClient::ShutdownPackets() {
  if (FPacketsShutDown.exchange(true)) return;
  // Runs in destructors: nothing raised here may escape.
  try {
    Shutdown();
  } catch (...) {
  }
  {
    std::lock_guard<std::mutex> g(FWaitLock);
    if (FWaitForEvent) FWaitForEvent->Set();
  }
  FProcessThread->Finish(kProcessQueueDrainTimeout);
  std::unique_ptr<TSendThread> sender;
  {
    std::lock_guard<std::mutex> g(FSendThreadLock);
    sender = std::move(FSendThread);
  }
  sender.reset();
}

bool TXMLClient::Connected() const {
  TksSocket* s = Socket();
  return s && s->Connected();
}

void TXMLClient::Log(const std::string& msg) {
  GlobalLog(msg);
  if (TSocketServer* server = Server()) server->Log(msg);
}

// ---------------------------------------------------------------- hooks

void TXMLClient::DoReaderStart() {
  // A new connection starts at a frame: bytes of one the last connection
  // left unfinished are not its beginning.
  FRXStreamPos = 0;
  FRXLength = 0;
  FRXSize = 0;
  FRXHeld = THeldStream{};
  FRXHeldFilled = 0;
  FRxStreamSize = 0;
}

void TXMLClient::DoDisconnect() {
  if (FOnDisconnect) FOnDisconnect(*this);
}

void TXMLClient::DoConnectFailure() {
  if (FOnConnectFailure) FOnConnectFailure(*this);
}

void TXMLClient::DoResolveFailure() {
  if (FOnResolveFailure) FOnResolveFailure(*this);
}

void TXMLClient::DoConnect() {
  try {
    if (FOnConnect) FOnConnect(*this);
  } catch (const std::exception& e) {
    GlobalLog(std::string("Exception in XML Client OnConnect: ") + e.what());
  }
}

void TXMLClient::DoNOOP() {
  // A thread that holds the lock is sending or waiting for a reply: the link
  // is not idle, and the reader must not block behind that wait.
  if (!TryLock()) return;
  try {
    SendPacket(NewPacket(kNoopPacketType, u"").release(), nullptr, 0);
  } catch (...) {
    UnLock();
    throw;
  }
  UnLock();
}

void TXMLClient::DoReconnect() {
  if (FOnReconnect) FOnReconnect(*this);
}

void TXMLClient::DoStateChanged(TClientState) {
  if (FOnStateChanged) FOnStateChanged(*this);
}

void TXMLClient::DoSendTimeout() {
  if (FOnSendTimeout) FOnSendTimeout(*this);
  // The closed socket makes the blocked write fail; the reader then ends.
  if (TksSocket* s = Socket()) s->Close();
  SetState(TClientState::csDisconnected);
  DoDisconnect();
}

void TXMLClient::Close() {
  {
    std::lock_guard<std::mutex> g(FWaitLock);
    if (FWaitForEvent) FWaitForEvent->Set();
  }
  TSocketClient::Close();
}

// ---------------------------------------------------------------- reply waits

void TXMLClient::PrepareWait(PXMLPacket slot, const std::u16string& replyType,
                             const TGUID& requestID) {
  std::lock_guard<std::mutex> g(FWaitLock);
  FWaitForEvent = std::make_shared<win32::Event>(win32::Event::Reset::kAuto);
  FWaitForPacket = slot;
  FWaitForPacketType = replyType;
  FWaitForMessageID = requestID;
}

bool TXMLClient::EndWait(uint32_t timeout) {
  std::shared_ptr<win32::Event> event;
  {
    std::lock_guard<std::mutex> g(FWaitLock);
    event = FWaitForEvent;
  }
  const bool signalled = event && event->Wait(timeout);
  WithdrawWait();
  return signalled;
}

void TXMLClient::WithdrawWait() {
  std::lock_guard<std::mutex> g(FWaitLock);
  FWaitForPacket = nullptr;
  FWaitForEvent.reset();
  FWaitForPacketType.clear();
  FWaitForMessageID = TGUID{};
}

bool TXMLClient::DeliverToWaiter(TXMLPacket& packet, std::unique_ptr<TXMLPacket>* owned) {
  std::shared_ptr<win32::Event> sync;
  std::shared_ptr<win32::Event> wake;
  {
    // The slot is written only while its waiter still waits: EndWait clears
    // it under this lock before the caller's storage can go away.
    std::lock_guard<std::mutex> g(FWaitLock);
    if (!FWaitForPacket || !FWaitForEvent) return false;
    if (!FWaitForPacketType.empty() && FWaitForPacketType != packet.PacketType()) return false;
    if (!IsNullGUID(FWaitForMessageID) && !IsNullGUID(packet.MessageID()) &&
        !SameGUID(FWaitForMessageID, packet.MessageID()))
      return false;
    // The received packet is freed or emptied after dispatch and nobody else
    // sees it: the waiter's copy takes its content over, or, when the caller
    // hands the freshly decoded packet over whole, is that packet.
    std::unique_ptr<TXMLPacket> copy;
    if (owned) {
      copy = std::move(*owned);
    } else {
      copy = std::make_unique<TXMLPacket>();
      copy->TakeContent(packet);
    }
    if (copy->HasStreamingStream()) {
      copy->CreateSyncEvent();
      sync = copy->SyncEventRef();
    }
    *FWaitForPacket = std::move(copy);
    FWaitForPacket = nullptr;
    wake = FWaitForEvent;
  }
  // Woken without the wait lock held, so the waiter does not block on it
  // right away to clear its wait.
  wake->Set();
  // The waiter reads the streaming bytes; the receive path waits for it.
  if (sync) sync->Wait();
  return true;
}

std::unique_ptr<TXMLPacket> TXMLClient::DoPacket(TXMLPacket& packet) {
  TouchLastUsed();
  if (DeliverToWaiter(packet)) return nullptr;
  packet.SetClient(this);
  std::unique_ptr<TXMLPacket> reply;
  if (auto* server = dynamic_cast<TXMLServer*>(Server()))
    reply = server->ClientPacket(*this, packet);
  if (FOnPacket) FOnPacket(*this, packet, reply);
  return reply;
}

void TXMLClient::DispatchPacket(TXMLPacket& packet) {
  try {
    std::unique_ptr<TXMLPacket> reply = DoPacket(packet);
    if (reply) {
      // The reply was handed over whole: it goes with the send.
      reply->SetFreeAfterSend(true);
      SendPacket(reply.release(), nullptr, FReplySendTimeout.load(), u"", kDefaultReplyTimeout,
                 nullptr);
    }
  } catch (...) {
  }
}

// ---------------------------------------------------------------- sending

bool TXMLClient::WriteFrame(TXMLPacket& packet, int32_t* txSize) {
  std::iostream* streaming = packet.StreamingStream();
  packet.Data().CloseElement();
  TFrameParts frame;
  const bool framed = FramePacketParts(packet, frame);
  // The streaming stream goes with this send only, whatever its outcome.
  packet.StartStreaming(nullptr);
  std::unique_ptr<std::iostream> raw = packet.TakeRawData();  // sent (or refused) once
  if (!framed) return false;
  if (txSize)
    *txSize = static_cast<int32_t>(
        frame.Total - (streaming ? static_cast<int64_t>(kFrameStreamingLengthSize) : 0));
  TksSocket* socket = Socket();
  if (!socket) return false;
  // The whole frame goes to the connection it starts on: another thread
  // reconnecting meanwhile must not get the rest of it, nor the start of it
  // before its connect is through.
  const TksSocket::TConnection connection = socket->Established();
  if (!connection) return false;
  socket->SetBytesWritten(0);
  // Small ranges go out together; large ones straight from their memory.
  std::string batch;
  auto flush = [&] {
    const bool ok = batch.empty() ||
                    socket->WriteAll(connection, batch.data(), static_cast<int32_t>(batch.size()));
    batch.clear();
    return ok;
  };
  for (std::string_view part : frame.Parts) {
    if (part.size() < kCoalesceLimit) {
      batch.append(part);
      if (batch.size() < kCoalesceLimit) continue;
      if (!flush()) return false;
      continue;
    }
    if (!flush()) return false;
    for (size_t at = 0; at < part.size();) {
      const size_t n = std::min(part.size() - at, kLargestWrite);
      if (!socket->WriteAll(connection, part.data() + at, static_cast<int32_t>(n))) return false;
      at += n;
    }
  }
  if (!flush()) return false;
  if (!streaming) return true;
  streaming->clear();
  const std::streampos pos = streaming->tellg();
  if (packet.OnStreamProgress()) socket->SetOnStreamProgress(packet.OnStreamProgress());
  bool ok = false;
  try {
    ok = socket->WriteStream(connection, *streaming);
  } catch (...) {
    socket->SetOnStreamProgress(nullptr);
    streaming->clear();
    streaming->seekg(pos);
    throw;
  }
  socket->SetOnStreamProgress(nullptr);
  streaming->clear();
  streaming->seekg(pos);
  return ok;
}

bool TXMLClient::SendPacket(TXMLPacket* packet, PXMLPacket reply, int32_t sendTimeout,
                            const std::u16string& replyType, uint32_t replyTimeout,
                            int32_t* txSize) {
  bool result = false;
  if (txSize) *txSize = 0;
  if (!packet) return false;
  if (Connected()) {
    Lock();
    DisableTimeout();
    SetSendTimeout(static_cast<uint32_t>(std::max(sendTimeout, 0)));
    bool waiting = false;
    try {
      if (reply) {
        reply->reset();
        PrepareWait(reply, replyType, RequestID(*packet));
        waiting = true;
      }
      if (WriteFrame(*packet, txSize)) {
        result = true;
        // The send time-out guards the write, not the wait for the reply.
        ClearSendTimeout();
        if (reply) {
          EndWait(replyTimeout);
          waiting = false;
        }
        TouchLastUsed();
      }
    } catch (...) {
      result = false;
    }
    if (waiting) WithdrawWait();
    ClearSendTimeout();
    UnLock();
    EnableTimeout();
  }
  if (packet->FreeAfterSend()) {
    try {
      delete packet;
    } catch (...) {
    }
  }
  return result;
}

bool TXMLClient::SendPacket(const std::u16string& packetType, const std::u16string& command,
                            PXMLPacket reply, int32_t sendTimeout) {
  return SendPacket(NewPacket(packetType, command).release(), reply, sendTimeout, u"",
                    kDefaultReplyTimeout, nullptr);
}

bool TXMLClient::SendPacket(const std::u16string& packetType, PXMLPacket reply,
                            int32_t sendTimeout) {
  return SendPacket(packetType, u"", reply, sendTimeout);
}

bool TXMLClient::SendPacketAsync(TXMLPacket* packet) {
  if (!packet) return false;
  TSendThread* sender = nullptr;
  if (!FPacketsShutDown.load()) {
    SetThreadedSend(true);
    std::lock_guard<std::mutex> g(FSendThreadLock);
    sender = FSendThread.get();
  }
  if (sender && sender->Add(packet)) return true;
  if (packet->FreeAfterSend()) delete packet;
  return false;
}

bool TXMLClient::ThreadedSend() const {
  std::lock_guard<std::mutex> g(FSendThreadLock);
  return FSendThread != nullptr;
}

void TXMLClient::SetThreadedSend(bool v) {
  if (!v) return;
  std::lock_guard<std::mutex> g(FSendThreadLock);
  if (!FSendThread && !FPacketsShutDown.load())
    FSendThread = std::make_unique<TSendThread>(*this, FSendQueueLimit.load());
}

void TXMLClient::SetSendQueueLimit(int32_t v) {
  FSendQueueLimit.store(v);
  std::lock_guard<std::mutex> g(FSendThreadLock);
  if (FSendThread) FSendThread->SetQueueLimit(v);
}

int32_t TXMLClient::SendQueueCount() const {
  std::lock_guard<std::mutex> g(FSendThreadLock);
  return FSendThread ? FSendThread->Count() : 0;
}

bool TXMLClient::WaitForPacket(std::unique_ptr<TXMLPacket>& packet, uint32_t timeout) {
  packet.reset();
  Lock();
  PrepareWait(&packet, u"");
  EndWait(timeout);
  UnLock();
  return packet != nullptr;
}

std::unique_ptr<TXMLPacket> TXMLClient::CreatePacket(const std::u16string& packetType,
                                                     const std::u16string& packetSubType) {
  return NewPacket(packetType, packetSubType);
}

std::unique_ptr<TXMLPacket> TXMLClient::CreatePacket(const std::u16string& packetType,
                                                     bool packetSubType) {
  return NewPacket(packetType, packetSubType ? u"1" : u"0");
}

// ---------------------------------------------------------------- receiving

bool TXMLClient::FillReceiveBuffer() {
  TksSocket* socket = Socket();
  if (!socket) return false;
  if (HeldStreamFilling()) {
    TByteBlock& bytes = FRXHeld.Bytes;
    const size_t want = std::min(bytes.size() - FRXHeldFilled, kLargestWrite);
    const int32_t n = socket->Read(bytes.data() + FRXHeldFilled, static_cast<int32_t>(want));
    if (n <= 0) return false;
    FRXHeldFilled += static_cast<size_t>(n);
    return true;
  }
  // Room for the whole frame once its Total is known (at most the receive
  // limit), so a large frame is read into place without moving.
  size_t want = FRXLength + static_cast<size_t>(kReceiveChunk);
  if (FRXSize > 0)
    want =
        std::max(want, FRXStreamPos + kFrameIntSize + static_cast<size_t>(FRXSize) - HeldBytes());
  if (FRXStream.Room() < want)
    FRXStream.Resize(std::max(want, std::min(FRXStream.Room() * 2, want + kReceiveBufferKeep)),
                     FRXLength);
  const int32_t n = socket->Read(FRXStream.Data() + FRXLength, kReceiveChunk);
  if (n <= 0) return false;
  FRXLength += static_cast<size_t>(n);
  return true;
}

void TXMLClient::SkipUnreadStreaming() {
  if (FRxStreamSize.load() <= 0) return;
  const size_t n = static_cast<size_t>(std::min<int64_t>(FRxStreamSize.load(), Buffered()));
  FRXStreamPos += n;
  FRxStreamSize -= static_cast<int64_t>(n);
}

void TXMLClient::PlanHeldStream() {
  if (FRXHeld.LengthAt > 0 || FRXSize < static_cast<int32_t>(kHeldStreamMin)) return;
  const uint8_t* frame = FRXStream.Data() + FRXStreamPos;
  const size_t buffered = Buffered();
  const size_t end = kFrameIntSize + static_cast<size_t>(FRXSize);
  if (buffered < kFrameIntSize + kFrameHeaderAfterTotal) return;
  const int32_t xmlSize = ReadInt32(frame + kFrameIntSize);
  const int32_t count = ReadInt32(frame + 2 * kFrameIntSize);
  if (xmlSize < 0 || count <= 0) return;  // the decoder judges what is wrong
  size_t at = kFrameIntSize + kFrameHeaderAfterTotal + static_cast<size_t>(xmlSize);
  for (int32_t i = 0; i < count; ++i) {
    if (at + kFrameIntSize > std::min(buffered, end)) return;
    const int32_t n = ReadInt32(frame + at);
    const size_t first = at + kFrameIntSize;
    if (n < 0 || static_cast<size_t>(n) > end - first) return;
    const size_t length = static_cast<size_t>(n);
    if (length >= kHeldStreamMin && first + length > buffered) {
      // Bounded by the frame's Total, which is bounded by the receive limit.
      FRXHeld.Bytes = TByteBlock(length);  // filled from the socket: not cleared
      const size_t have = buffered - first;
      std::memcpy(FRXHeld.Bytes.data(), frame + first, have);
      FRXHeld.LengthAt = at;
      FRXHeldFilled = have;
      FRXLength -= have;
      return;
    }
    at = first + length;
  }
}

void TXMLClient::ReceiveViolation(const std::string& why) {
  Log(why);
  // Nothing after a broken frame can be trusted: the connection ends.
  FRXStreamPos = 0;
  FRXLength = 0;
  FRXSize = 0;
  FRXHeld = THeldStream{};
  FRXHeldFilled = 0;
  if (TksSocket* s = Socket()) s->Close();
}

void TXMLClient::QueueOverflow() {
  // The peer sends faster than its packets are served (typically: it never
  // reads the replies, so a reply's send blocks): it is let go, and what it
  // left queued is freed at once.
  ReceiveViolation("Client " + std::to_string(ID()) +
                   " closed: more packets waiting than allowed (" +
                   std::to_string(FMaxQueuedPackets.load()) + " packets, " +
                   std::to_string(FMaxQueuedBytes.load()) + " bytes).");
  FProcessThread->ClearQueue();
}

void TXMLClient::DoDataAvailable() {
  if (!FillReceiveBuffer()) return;
  size_t lastFrame = 0;
  for (;;) {
    // Streaming bytes the handler left unread are not the next packet.
    SkipUnreadStreaming();
    if (FRxStreamSize.load() > 0 || Buffered() < kFrameIntSize) break;
    const uint8_t* at = FRXStream.Data() + FRXStreamPos;
    FRXSize = ReadInt32(at);
    if (FRXSize < 0 || FRXSize > FMaxReceiveTotal.load()) {
      ReceiveViolation("Invalid socket size " + std::to_string(FRXSize) + " message received.");
      return;
    }
    if (HeldStreamFilling()) break;
    TDecodedFrame frame;
    const TFrameResult r =
        DecodePacketFrame(at, Buffered(), FMaxReceiveTotal.load(), frame, &FRXHeld);
    if (r == TFrameResult::frNeedMore) {
      PlanHeldStream();
      break;
    }
    if (r == TFrameResult::frInvalid) {
      ReceiveViolation("Invalid packet received: " + frame.Error + ".");
      return;
    }
    FRXStreamPos += frame.Consumed;
    lastFrame = frame.Consumed;
    const size_t frameBytes = kFrameIntSize + static_cast<size_t>(FRXSize);
    FRXSize = 0;
    FRXHeld = THeldStream{};
    FRXHeldFilled = 0;
    const int64_t streamed = std::max<int64_t>(frame.StreamingLength, 0);
    // The streamed-byte count is read by whichever handler runs: the ones of
    // the packets queued before this one must be done before it is set.
    if (streamed > 0 && FThreadedProcess.load()) FProcessThread->WaitUntilIdle();
    FRxStreamSize = streamed;
    std::unique_ptr<TXMLPacket> packet = std::move(frame.Packet);
    const bool streaming = packet->HasStreamingStream();
    if (FThreadedProcess.load() && FProcessThread->Idle() && DeliverToWaiter(*packet, &packet)) {
      // A reply someone waits for, with nothing queued before it: handed
      // over here, without a trip through the process thread.
      TouchLastUsed();
    } else if (FThreadedProcess.load()) {
      packet->SetFreeAfterSend(false);
      if (!FProcessThread->AddPacket(std::move(packet), frameBytes, FMaxQueuedPackets.load(),
                                     FMaxQueuedBytes.load())) {
        QueueOverflow();
        return;
      }
      if (streaming) FProcessThread->WaitForStreaming();
    } else {
      FRXPacket->TakeContent(*packet);
      DispatchPacket(*FRXPacket);
      FRXPacket->Clear();
    }
    if (FRXLength == 0) break;  // closed meanwhile
  }
  // Keep only the bytes not yet delivered, at the front.
  if (FRXStreamPos > 0) {
    const size_t rest = Buffered();
    if (rest > 0) std::memmove(FRXStream.Data(), FRXStream.Data() + FRXStreamPos, rest);
    FRXLength = rest;
    FRXStreamPos = 0;
  }
  // Large room stays while large frames keep coming; a small frame gives it back.
  if (FRXStream.Room() > kReceiveBufferKeep && FRXSize <= 0 && lastFrame > 0 &&
      lastFrame < FRXStream.Room() / 4 && FRXLength < FRXStream.Room() / 4)
    FRXStream.Resize(std::max(FRXLength, static_cast<size_t>(2 * kReceiveChunk)), FRXLength);
}

int32_t TXMLClient::ReadStream(void* buffer, int32_t size) {
  if (FRxStreamSize.load() <= 0 || size <= 0 || !buffer) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  const size_t fromBuffer = static_cast<size_t>(std::min<int64_t>(
      {static_cast<int64_t>(size), static_cast<int64_t>(Buffered()), FRxStreamSize.load()}));
  if (fromBuffer > 0) std::memcpy(out, FRXStream.Data() + FRXStreamPos, fromBuffer);
  FRXStreamPos += fromBuffer;
  FRxStreamSize -= static_cast<int64_t>(fromBuffer);
  int32_t delivered = static_cast<int32_t>(fromBuffer);
  if (delivered < size && FRxStreamSize.load() > 0) {
    if (TksSocket* socket = Socket()) {
      const int32_t want =
          static_cast<int32_t>(std::min<int64_t>(size - delivered, FRxStreamSize.load()));
      const int32_t n = socket->Read(out + delivered, want);
      if (n > 0) {
        delivered += n;
        FRxStreamSize -= n;
      }
    }
  }
  return delivered;
}

}  // namespace tl
