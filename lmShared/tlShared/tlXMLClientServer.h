// The message of the XML packet protocol: an XML document whose root element
// is "packet" (attributes "type", "subtype", "msgid", "sc"), any number of
// attached byte streams, and at most one streaming stream whose bytes follow
// the packet on the connection. Also the packet's byte framing on TCP:
//
//   int32 Total        bytes after this field up to and including the
//                      streaming length (the streaming bytes not counted)
//   int32 XmlSize      bytes of the document text (UTF-8, no declaration)
//   int32 StreamCount  attached streams; -1 for a streaming stream alone
//   XmlSize bytes      the document text, or the raw data when set
//   per attached stream: int32 length n, then n bytes
//   with a streaming stream: int64 length m (its m bytes follow the frame)
//
// All integers little-endian, signed.
#pragma once

#include <cstdint>
#include <deque>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gdi/surface.h"
#include "tlSocket.h"
#include "tlStringTools.h"
#include "tlXMLUnicode.h"
#include "tl_sync.h"

namespace tl {

class TXMLClient;

// Root element and attribute names.
inline constexpr char16_t kPacketRoot[] = u"packet";
inline constexpr char16_t kPacketType[] = u"type";
inline constexpr char16_t kPacketSubType[] = u"subtype";
inline constexpr char16_t kPacketMessageID[] = u"msgid";
inline constexpr char16_t kPacketStreaming[] = u"sc";

// Frame field sizes.
constexpr size_t kFrameIntSize = 4;
constexpr size_t kFrameStreamingLengthSize = 8;
// Header after Total: XmlSize and StreamCount.
constexpr int64_t kFrameHeaderAfterTotal = 8;
constexpr int32_t kStreamCountStreamingOnly = -1;
// A frame's Total is a signed 32-bit field.
constexpr int64_t kFrameMaxTotal = 0x7FFFFFFF;
// An attached stream this short holds no image.
constexpr int64_t kMinJPEGStreamSize = 100;
// What a receiver accepts by default.
constexpr int32_t kDefaultMaxReceiveTotal = 64 * 1024 * 1024;

class TXMLPacket {
 public:
  TXMLPacket();
  ~TXMLPacket();
  TXMLPacket(const TXMLPacket&) = delete;
  TXMLPacket& operator=(const TXMLPacket&) = delete;

  // Takes the stream; a position of 0 or more is set first.
  void AddStream(std::unique_ptr<std::iostream> stream, int64_t position = -1);
  std::iostream* GetStream(int32_t index) const;
  // Take streams out of the packet without freeing them.
  std::unique_ptr<std::iostream> RemoveStream(int32_t index);
  std::vector<std::unique_ptr<std::iostream>> RemoveStreams();
  // Not owned: sent after the packet, then cleared.
  void StartStreaming(std::iostream* stream) { FStreamingStream = stream; }
  std::iostream* StreamingStream() const { return FStreamingStream; }
  // Lets a receiving thread waiting on this packet go on.
  void Release();

  // A new id, also added as "msgid" to the current element (once).
  TGUID AddMessageID();
  // A reply carries its request's id; the all-zero id adds nothing.
  void AddMessageResponse(const TGUID& msgID);
  // Attaches the bitmap as a JPEG image (quality 80) at position 0 and
  // returns its stream; null, with nothing attached, on any failure.
  std::iostream* AddJPEGStream(const win32::Surface& bitmap);
  // The JPEG image of an attached stream, read from its position, as a new
  // bitmap; null for an index out of range, a stream of 100 bytes or fewer
  // or data that does not decode. The position is put back after a read.
  std::unique_ptr<win32::Surface> GetBitmap(int32_t streamIndex);
  // Attaches the run-length coded buffer at position 0.
  void AddBufferRLE(const void* buffer, uint32_t size);
  // Copies type, subtype, the streaming flag and reference, the document and
  // copies of the attached streams (each at its source's position).
  void Assign(TXMLPacket& packet);
  // Empties type and subtype, the document and the attached streams.
  void Clear();

  // Properties.
  TXMLClient* Client() const { return FClient; }
  void SetClient(TXMLClient* c) { FClient = c; }
  const std::u16string& PacketType() const { return FPacketType; }
  void SetPacketType(std::u16string t) { FPacketType = std::move(t); }
  const std::u16string& PacketSubType() const { return FPacketSubType; }
  void SetPacketSubType(std::u16string t) { FPacketSubType = std::move(t); }
  bool HasStreamingStream() const { return FHasStreamingStream; }
  void SetHasStreamingStream(bool v) { FHasStreamingStream = v; }
  bool FreeAfterSend() const { return FFreeAfterSend; }
  void SetFreeAfterSend(bool v) { FFreeAfterSend = v; }
  bool FreeAfterProcess() const { return FFreeAfterProcess; }
  void SetFreeAfterProcess(bool v) { FFreeAfterProcess = v; }
  const TStreamEvent& OnStreamProgress() const { return FOnStreamProgress; }
  void SetOnStreamProgress(TStreamEvent e) { FOnStreamProgress = std::move(e); }
  const TGUID& MessageID() const { return FMessageID; }
  void SetMessageID(const TGUID& g) { FMessageID = g; }
  // When set, sent in place of the document text; the sender frees it.
  std::iostream* RawData() const { return FRawData.get(); }
  void SetRawData(std::unique_ptr<std::iostream> s) { FRawData = std::move(s); }
  std::unique_ptr<std::iostream> TakeRawData() { return std::move(FRawData); }
  TXMLUnicode& Data() { return *FData; }
  int32_t StreamCount() const { return static_cast<int32_t>(FStreams.size()); }
  bool Success() const { return FPacketSubType == u"1"; }
  const std::vector<std::unique_ptr<std::iostream>>& str() const { return FStreams; }
  // For a waiter's copy with a streaming stream (made by the receiver). The
  // receiving thread holds its own reference, so freeing the copy while it
  // waits never leaves it waiting on a freed event.
  void CreateSyncEvent();
  win32::Event* SyncEvent() const { return FSyncEvent.get(); }
  std::shared_ptr<win32::Event> SyncEventRef() const { return FSyncEvent; }
  // Moves type, subtype, message id, streaming flag, document and attached
  // streams of a decoded packet into this one (which is emptied first).
  void TakeContent(TXMLPacket& from);

 private:
  TXMLClient* FClient = nullptr;
  bool FFreeAfterSend = true;
  std::u16string FPacketType;
  std::u16string FPacketSubType;
  std::unique_ptr<TXMLUnicode> FData;
  std::vector<std::unique_ptr<std::iostream>> FStreams;
  std::iostream* FStreamingStream = nullptr;
  TStreamEvent FOnStreamProgress;
  std::shared_ptr<win32::Event> FSyncEvent;
  bool FHasStreamingStream = false;
  TGUID FMessageID;
  bool FFreeAfterProcess = true;
  std::unique_ptr<std::iostream> FRawData;
};

// The factory every sender uses: root "packet" with "type", and "subtype"
// when not empty; the root is the current element.
std::unique_ptr<TXMLPacket> NewPacket(const std::u16string& packetType,
                                      const std::u16string& packetSubType);

// A new random (version 4) GUID.
TGUID NewMessageGUID();

// A frame as a list of byte ranges, so that large attached streams are sent
// from their own memory: the ranges point into Owned or into the packet's
// memory streams, valid while the packet and its streams are unchanged.
struct TFrameParts {
  std::deque<std::string> Owned;
  std::vector<std::string_view> Parts;
  int64_t Total = 0;
  std::string& Own() { return Owned.emplace_back(); }
};
// The same framing as FramePacket, without copying memory streams.
bool FramePacketParts(TXMLPacket& packet, TFrameParts& parts);

// The frame of a packet, without the streaming stream's own bytes (the
// sender writes those after it). With a streaming stream the root gets
// "sc" = 1 (once); without one, a "sc" it carries is removed. False, with nothing written, when the
// frame's Total would not fit its signed 32-bit field; the packet's stream positions are kept.
bool FramePacket(TXMLPacket& packet, std::string& frame);

enum class TFrameResult { frComplete, frNeedMore, frInvalid };

// Bytes in storage that is not cleared when it is made: a receiver fills it
// from the socket, so clearing it first would only cost time.
class TByteBlock {
 public:
  TByteBlock() = default;
  // Room for n bytes, not cleared.
  explicit TByteBlock(size_t n) : FData(new char[n]), FSize(n) {}
  // A copy of the bytes.
  TByteBlock& operator=(std::string_view bytes);
  char* data() { return FData.get(); }
  const char* data() const { return FData.get(); }
  size_t size() const { return FSize; }
  std::unique_ptr<char[]> Release() {
    FSize = 0;
    return std::move(FData);
  }

 private:
  std::unique_ptr<char[]> FData;
  size_t FSize = 0;
};

// A memory stream over bytes it takes over (reads, writes that overwrite or
// append, seeks); frames are sent straight from its storage.
class TBlockStream : public std::iostream {
 public:
  explicit TBlockStream(TByteBlock bytes);
  ~TBlockStream() override;
  // All bytes of the stream, whatever its positions.
  std::string_view View() const;

 private:
  class TBuffer;
  std::unique_ptr<TBuffer> FBuffer;
};

// An attached stream whose bytes a receiver read straight into storage of
// their own instead of into the frame: the frame's data then lacks them, and
// the stream takes the storage over.
struct THeldStream {
  size_t LengthAt = 0;  // frame offset of the stream's length field; 0: none
  TByteBlock Bytes;
};

struct TDecodedFrame {
  std::unique_ptr<TXMLPacket> Packet;
  int64_t StreamingLength = -1;  // -1: no streaming stream announced
  size_t Consumed = 0;           // bytes of the frame (4 + Total)
  std::string Error;             // why a frame is invalid
};

// Reads one frame from the start of data. A negative Total, one above
// maxTotal, an inner length beyond what is left, a stream count below -1,
// streamed bytes that with the Total exceed maxTotal or a frame whose fields
// do not add up to its Total are invalid: the receiver
// closes the connection instead of allocating what a peer announces. With a
// held stream, data lacks that stream's bytes; Consumed then counts only the
// bytes of data, and the stream takes held->Bytes over on success.
TFrameResult DecodePacketFrame(const uint8_t* data, size_t size, int32_t maxTotal,
                               TDecodedFrame& out, THeldStream* held = nullptr);

}  // namespace tl
