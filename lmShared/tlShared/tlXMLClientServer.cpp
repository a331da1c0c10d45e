/*
 * Turns packets into wire frames and frames back into packets, and supplies the memory streams
 * that carry attached data. FramePacketParts lists a frame as views into the packet's own memory,
 * and FramePacket joins them into one string. In the other direction DecodePacketFrame is tried on
 * a receive buffer until a whole frame is there, then builds a packet whose streams own their
 * bytes. A frame holds Total, document length, stream count, the document, a length and bytes per
 * attached stream, and at times a streaming length, integers low byte first. Streams are framed
 * from their read position, so moving that position changes what is sent.
 */
#include "tlXMLClientServer.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <utility>

#include "tlJPEGImage.h"
#include "tlRLE.h"
#include "tlXMLFormat.h"
#include "tlXMLReaders.h"

namespace tl {

namespace {

std::unique_ptr<std::iostream> NewMemoryStream() {
  return std::make_unique<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary);
}

// A memory stream that takes the bytes over; reads from the start, writes
// append.
std::unique_ptr<std::iostream> MemoryStreamOf(std::string bytes) {
  auto s = std::make_unique<std::stringstream>(std::move(bytes),
                                               std::ios::in | std::ios::out | std::ios::binary);
  // A stringstream built from a string starts writing at 0 and would overwrite the bytes.
  // AddStream with a position of 0 or more moves the write position again.
  s->seekp(0, std::ios::end);
  return s;
}

// Bytes from the stream's read position to its end; the position is kept.
int64_t BytesLeft(std::iostream& s) {
  // A stream read to its end has its fail bit set, and tellg would then answer -1 instead of the
  // position.
  s.clear();
  std::streampos pos = s.tellg();
  if (pos == std::streampos(-1)) return 0;
  s.seekg(0, std::ios::end);
  std::streampos end = s.tellg();
  s.seekg(pos);
  return end == std::streampos(-1) ? 0 : static_cast<int64_t>(end - pos);
}

// Appends the stream's bytes from its position to its end (the position
// moves to the end).
void AppendRest(std::iostream& s, std::string& out) {
  char buf[65536];
  for (;;) {
    // The final short read sets the fail bit yet still delivers bytes, so the loop goes by gcount
    // and not by the stream state: 100000 bytes come as 65536, then 34464, then 0.
    s.read(buf, sizeof buf);
    std::streamsize n = s.gcount();
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  // Lets the caller seek again, which a set fail bit would prevent.
  s.clear();
}

// The bytes from the stream's position to its end without moving the
// position: a view of a memory stream's own buffer, else a copy kept in parts.
std::string_view StreamRest(std::iostream& s, TFrameParts& parts) {
  s.clear();
  const std::streampos pos = s.tellg();
  if (pos == std::streampos(-1)) return {};
  std::string_view all;
  bool inMemory = true;
  // The view is valid only while the stream lives and is not written to. Other stream types have
  // no buffer to look into and take the copying path below.
  if (auto* memory = dynamic_cast<std::stringstream*>(&s))
    all = memory->view();
  else if (auto* block = dynamic_cast<TBlockStream*>(&s))
    all = block->View();
  else
    inMemory = false;
  if (inMemory) {
    const auto at = static_cast<size_t>(static_cast<std::streamoff>(pos));
    return at < all.size() ? all.substr(at) : std::string_view{};
  }
  std::string& copy = parts.Own();
  AppendRest(s, copy);
  s.seekg(pos);
  return copy;
}

// Low byte first whatever the host's order: 300 in four bytes gives 2C 01 00 00. A negative value
// cast to uint64_t keeps its two's complement bytes, which GetLE turns back.
void PutLE(std::string& out, uint64_t v, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Four bytes FF have bit 31 set, so the upper half is filled with ones and the result is -1. The
// bytes < 8 test also avoids a shift by 64, which is undefined.
int64_t GetLE(const uint8_t* p, size_t bytes) {
  uint64_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  // Sign-extend from the field's width.
  if (bytes < 8 && (v >> (8 * bytes - 1)) & 1) v |= ~uint64_t{0} << (8 * bytes);
  return static_cast<int64_t>(v);
}

bool IsZero(const TGUID& g) {
  return IsNullGUID(g);
}

}  // namespace

// ---------------------------------------------------------------- block stream

TByteBlock& TByteBlock::operator=(std::string_view bytes) {
  // The old block is freed before the copy, so the argument must not be a view of this same block.
  FData.reset(new char[bytes.size()]);
  if (!bytes.empty()) std::memcpy(FData.get(), bytes.data(), bytes.size());
  FSize = bytes.size();
  return *this;
}

// Get and put positions of their own, as in a string buffer; the bytes end
// at the furthest point written or received.
class TBlockStream::TBuffer : public std::streambuf {
 public:
  // Takes the block over without a copy. Reading and writing both start at 0, so writes replace
  // existing bytes until the capacity is used up.
  TBuffer(std::unique_ptr<char[]> data, size_t size)
      : FData(std::move(data)), FCapacity(size), FEnd(size) {
    setg(FData.get(), FData.get(), FData.get() + FEnd);
    SetPut(0);
  }
  std::string_view View() const { return {FData.get(), End()}; }

 protected:
  // Reached when the get area is used up. Bytes written since it was set lie beyond its end, so
  // the end is moved up first: with 10 bytes read and 5 more written, reading goes on at offset
  // 10.
  int_type underflow() override {
    FEnd = End();
    const size_t at = static_cast<size_t>(gptr() - eback());
    setg(FData.get(), FData.get() + at, FData.get() + FEnd);
    return at < FEnd ? traits_type::to_int_type(*gptr()) : traits_type::eof();
  }

  int_type overflow(int_type c) override {
    // An eof argument asks for no character to be stored, and anything but eof reports success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (pptr() == epptr()) Grow();
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }

  // Moves the get position, the put position or both. A move relative to the current position is
  // refused for both at once, since the two may differ. Targets past the end are refused too, so
  // no gap of unset bytes can arise: with 100 bytes held, end - 10 gives 90 and end + 1 fails.
  pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                   std::ios_base::openmode which) override {
    const bool in = (which & std::ios_base::in) != 0;
    const bool out = (which & std::ios_base::out) != 0;
    const pos_type fail = pos_type(off_type(-1));
    if ((!in && !out) || (in && out && dir == std::ios_base::cur)) return fail;
    // Must come before SetPut: bytes written past FEnd are known only from the put pointer, and
    // moving that back would lose them.
    FEnd = End();
    off_type from = 0;
    if (dir == std::ios_base::end)
      from = static_cast<off_type>(FEnd);
    else if (dir == std::ios_base::cur)
      from = in ? gptr() - eback() : pptr() - pbase();
    const off_type to = from + off;
    if (to < 0 || to > static_cast<off_type>(FEnd)) return fail;
    if (in) setg(FData.get(), FData.get() + to, FData.get() + FEnd);
    if (out) SetPut(static_cast<size_t>(to));
    return pos_type(to);
  }

  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
    return seekoff(off_type(pos), std::ios_base::beg, which);
  }

 private:
  // With FEnd at 10 and the put position at 15 the stream holds 15 bytes; with the put position
  // back at 3 it still holds 10.
  size_t End() const { return std::max(FEnd, static_cast<size_t>(pptr() - pbase())); }

  void SetPut(size_t at) {
    setp(FData.get(), FData.get() + FCapacity);
    // pbump takes an int: large positions go in steps.
    while (at > 0) {
      // Position 3221225472 is reached in three steps of 1073741824, each within an int.
      const int step = static_cast<int>(std::min<size_t>(at, 0x40000000));
      pbump(step);
      at -= static_cast<size_t>(step);
    }
  }

  void Grow() {
    FEnd = End();
    // Both positions are kept as offsets because the pointers die with the old block.
    const size_t get = static_cast<size_t>(gptr() - eback());
    const size_t put = static_cast<size_t>(pptr() - pbase());
    // Doubling keeps the copying cost of many small writes low; the floor of 256 lets an empty
    // block grow at all.
    const size_t capacity = std::max<size_t>(FCapacity * 2, 256);
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (FEnd > 0) std::memcpy(grown.get(), FData.get(), FEnd);
    FData = std::move(grown);
    FCapacity = capacity;
    setg(FData.get(), FData.get() + get, FData.get() + FEnd);
    SetPut(put);
  }

  std::unique_ptr<char[]> FData;
  size_t FCapacity;
  size_t FEnd;  // bytes held, up to the last put seen
};

// The base starts without a buffer because FBuffer does not exist yet. The rdbuf call then
// installs it and clears the bad bit that the null buffer had set.
TBlockStream::TBlockStream(TByteBlock bytes) : std::iostream(nullptr) {
  const size_t n = bytes.size();
  FBuffer = std::make_unique<TBuffer>(bytes.Release(), n);
  rdbuf(FBuffer.get());
}

// Defined here because TBuffer is a complete type only in this source file, and deleting it needs
// that.
TBlockStream::~TBlockStream() = default;

std::string_view TBlockStream::View() const {
  return FBuffer->View();
}

// ---------------------------------------------------------------- packet

TXMLPacket::TXMLPacket() : FData(std::make_unique<TXMLUnicode>()) {
  FData->SetWriteDocType(false);
}

// Wakes a thread waiting on the sync event however the packet ends, sent or not.
TXMLPacket::~TXMLPacket() {
  Release();
}

// Takes ownership; a null stream is ignored. A negative position leaves the stream where it
// stands, otherwise reading and writing both move there. Position 10 in a stream of 100 bytes
// makes the frame carry 90.
void TXMLPacket::AddStream(std::unique_ptr<std::iostream> stream, int64_t position) {
  if (!stream) return;
  if (position >= 0) {
    stream->clear();
    stream->seekg(position);
    stream->seekp(position);
  }
  FStreams.push_back(std::move(stream));
}

// The packet keeps ownership; the pointer is good until the stream is removed or the packet is
// cleared or freed.
std::iostream* TXMLPacket::GetStream(int32_t index) const {
  if (index < 0 || index >= StreamCount()) return nullptr;
  return FStreams[static_cast<size_t>(index)].get();
}

// Ownership passes to the caller, and the streams behind it move down by one index.
std::unique_ptr<std::iostream> TXMLPacket::RemoveStream(int32_t index) {
  if (index < 0 || index >= StreamCount()) return nullptr;
  auto s = std::move(FStreams[static_cast<size_t>(index)]);
  FStreams.erase(FStreams.begin() + index);
  return s;
}

std::vector<std::unique_ptr<std::iostream>> TXMLPacket::RemoveStreams() {
  return std::exchange(FStreams, {});
}

void TXMLPacket::Release() {
  if (FSyncEvent) FSyncEvent->Set();
}

void TXMLPacket::CreateSyncEvent() {
  // Manual reset keeps the event signalled, so a thread that starts to wait after Release still
  // gets through.
  if (!FSyncEvent) FSyncEvent = std::make_shared<win32::Event>(win32::Event::Reset::kManual);
}

// Marks a request so that its reply can be told from a late one. The attribute goes on the current
// element while DecodePacketFrame reads it from the root, so the root must be current here.
TGUID TXMLPacket::AddMessageID() {
  FMessageID = NewMessageGUID();
  if (TXMLElement* e = FData->Current())
    e->AddOrUpdateAttribute(kPacketMessageID, XMLGUIDToStr(FMessageID));
  return FMessageID;
}

// Puts the request's id on a reply. A zero id means the request carried none, and the reply then
// gets no attribute.
void TXMLPacket::AddMessageResponse(const TGUID& msgID) {
  if (IsZero(msgID)) return;
  if (TXMLElement* e = FData->Current())
    e->AddOrUpdateAttribute(kPacketMessageID, XMLGUIDToStr(msgID));
}

// Returns a pointer to the stream, which the packet owns, or null when encoding fails or throws.
std::iostream* TXMLPacket::AddJPEGStream(const win32::Surface& bitmap) {
  try {
    std::string jpeg;
    if (!EncodeJPEG(bitmap, kPacketJPEGQuality, jpeg)) return nullptr;
    auto s = NewMemoryStream();
    s->write(jpeg.data(), static_cast<std::streamsize>(jpeg.size()));
    std::iostream* result = s.get();
    AddStream(std::move(s), 0);
    return result;
  } catch (...) {
    return nullptr;
  }
}

// Decodes from the stream's current position and restores it on success, so the same image can be
// read or sent again. A bad index, too little data or an exception gives null.
std::unique_ptr<win32::Surface> TXMLPacket::GetBitmap(int32_t streamIndex) {
  std::iostream* s = GetStream(streamIndex);
  if (!s) return nullptr;
  try {
    s->clear();
    const std::streampos pos = s->tellg();
    s->seekg(0, std::ios::end);
    const std::streampos end = s->tellg();
    s->seekg(pos);
    // Too small to be an image worth reading.
    if (pos == std::streampos(-1) || end == std::streampos(-1) ||
        end <= std::streampos(kMinJPEGStreamSize))
      return nullptr;
    std::string bytes;
    AppendRest(*s, bytes);
    auto bitmap = DecodeJPEG(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    // Unreadable data leaves the position where reading stopped.
    if (bitmap) s->seekg(pos);
    return bitmap;
  } catch (...) {
    return nullptr;
  }
}

void TXMLPacket::AddBufferRLE(const void* buffer, uint32_t size) {
  // The encoder writes straight into this string, so it gets the worst-case size first and is cut
  // to the written length afterwards.
  std::string coded(RLEMaxSize(size), '\0');
  uint32_t written = 0;
  RLEEncode(buffer, coded.data(), size, written);
  coded.resize(written);
  auto s = NewMemoryStream();
  s->write(coded.data(), static_cast<std::streamsize>(coded.size()));
  AddStream(std::move(s), 0);
}

// Copies the document and the attached streams, but the streaming stream is only referred to by
// both packets. The copied streams are added behind those already here.
void TXMLPacket::Assign(TXMLPacket& packet) {
  FPacketType = packet.FPacketType;
  FPacketSubType = packet.FPacketSubType;
  FHasStreamingStream = packet.FHasStreamingStream;
  FData->Assign(packet.FData.get());
  FStreamingStream = packet.FStreamingStream;
  for (auto& source : packet.FStreams) {
    source->clear();
    // The whole stream is copied, also the part before its position, and the copy gets the same
    // position: 100 bytes at position 40 stay 100 bytes and still frame as 60.
    const std::streampos pos = source->tellg();
    std::string bytes;
    if (auto* memory = dynamic_cast<std::stringstream*>(source.get())) {
      bytes.assign(memory->view());
    } else {
      source->seekg(0);
      AppendRest(*source, bytes);
      source->clear();
      source->seekg(pos);
    }
    AddStream(MemoryStreamOf(std::move(bytes)),
              pos == std::streampos(-1) ? 0 : static_cast<int64_t>(pos));
  }
}

void TXMLPacket::TakeContent(TXMLPacket& from) {
  FPacketType = std::move(from.FPacketType);
  FPacketSubType = std::move(from.FPacketSubType);
  FMessageID = from.FMessageID;
  FHasStreamingStream = from.FHasStreamingStream;
  // Swapping instead of moving leaves the other packet with a document object, which its Clear
  // below needs.
  std::swap(FData, from.FData);
  FStreams = std::move(from.FStreams);
  from.Clear();
}

void TXMLPacket::Clear() {
  FPacketType.clear();
  FPacketSubType.clear();
  FData->Clear();
  FStreams.clear();
}

// Type and subtype are stored twice: the fields serve this side, the root's attributes travel. An
// empty subtype is left out, and the decoder's default reads it back as empty.
std::unique_ptr<TXMLPacket> NewPacket(const std::u16string& packetType,
                                      const std::u16string& packetSubType) {
  auto p = std::make_unique<TXMLPacket>();
  p->SetPacketType(packetType);
  p->SetPacketSubType(packetSubType);
  TXMLUnicode& d = p->Data();
  d.CreateElement(kPacketRoot, u"");
  d.AddAttrib(kPacketType, packetType);
  if (!packetSubType.empty()) d.AddAttrib(kPacketSubType, packetSubType);
  return p;
}

TGUID NewMessageGUID() {
  // One generator per thread, seeded once, so threads can make ids without a lock.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  uint8_t b[16];
  for (int i = 0; i < 16; i += 8) {
    uint64_t v = rng();
    std::memcpy(b + i, &v, 8);
  }
  // Only the upper four bits change: AB becomes 4B. In the next line the upper two bits become 10,
  // so FF becomes BF.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // variant 1
  TGUID g;
  // Assembled most significant byte first, so the version digit leads D3 on any host: 4B and 12
  // give 4B12.
  g.D1 = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
         static_cast<uint32_t>(b[2]) << 8 | b[3];
  g.D2 = static_cast<uint16_t>(b[4] << 8 | b[5]);
  g.D3 = static_cast<uint16_t>(b[6] << 8 | b[7]);
  std::memcpy(g.D4, b + 8, 8);
  return g;
}

// ---------------------------------------------------------------- framing

bool FramePacketParts(TXMLPacket& packet, TFrameParts& parts) {
  // The parts point into the packet and its streams, so neither may change or go away until the
  // parts have been used. Framing may also edit the packet's own root element.
  parts = TFrameParts{};
  std::iostream* streaming = packet.StreamingStream();
  // "sc" tells the receiver that a streaming length follows: it must say so
  // exactly when one does (a packet copied from a received one may carry it).
  // A received document may repeat the attribute: exactly one is left.
  if (TXMLElement* root = packet.Data().Root()) {
    while (root->Attributes().Find(kPacketStreaming)) root->DeleteAttributeByName(kPacketStreaming);
    if (streaming) root->AddOrUpdateAttribute(kPacketStreaming, u"1");
  }
  // Both references stay in use over later Own calls, so Own must never move a string it has
  // handed out.
  std::string& head = parts.Own();
  std::string& text = parts.Own();
  // Raw data, when present, is sent in place of the saved document. The attribute change above has
  // to precede SaveToString to be in the text.
  std::iostream* raw = packet.RawData();
  if (!raw) packet.Data().SaveToString(text);
  // Sizes first: a stream is read only once the frame is known to fit.
  int64_t total =
      kFrameHeaderAfterTotal + (raw ? BytesLeft(*raw) : static_cast<int64_t>(text.size()));
  // Total does not count its own field: a document of 200 bytes and one stream of 1000 give 8 +
  // 200 + 4 + 1000 = 1212, which is 1216 bytes on the wire.
  for (const auto& s : packet.str()) total += static_cast<int64_t>(kFrameIntSize) + BytesLeft(*s);
  // Only this length enters the frame. The streamed bytes themselves are in neither Total nor the
  // parts.
  const int64_t streamingLength = streaming ? BytesLeft(*streaming) : 0;
  if (streaming) total += static_cast<int64_t>(kFrameStreamingLengthSize);
  // Total, XmlSize and every stream length are signed 32-bit fields.
  if (total > kFrameMaxTotal) {
    parts = TFrameParts{};
    return false;
  }
  const std::string_view xml = raw ? StreamRest(*raw, parts) : std::string_view(text);
  std::vector<std::string_view> streams;
  for (const auto& s : packet.str()) streams.push_back(StreamRest(*s, parts));
  // The special count announces a streaming length when there are no attached streams; the decoder
  // accepts it even if the document lacks the attribute.
  const int32_t count =
      packet.StreamCount() == 0 && streaming ? kStreamCountStreamingOnly : packet.StreamCount();
  PutLE(head, static_cast<uint64_t>(total), kFrameIntSize);
  PutLE(head, static_cast<uint64_t>(xml.size()), kFrameIntSize);
  PutLE(head, static_cast<uint64_t>(static_cast<int64_t>(count)), kFrameIntSize);
  // The view is taken once head is complete, since appending may move a string's bytes.
  parts.Parts.push_back(head);
  parts.Parts.push_back(xml);
  for (std::string_view bytes : streams) {
    std::string& length = parts.Own();
    PutLE(length, bytes.size(), kFrameIntSize);
    parts.Parts.push_back(length);
    parts.Parts.push_back(bytes);
  }
  if (streaming) {
    std::string& length = parts.Own();
    PutLE(length, static_cast<uint64_t>(streamingLength), kFrameStreamingLengthSize);
    parts.Parts.push_back(length);
  }
  parts.Total = total;
  return true;
}

// Copies all parts into one string. On failure the frame is left empty.
bool FramePacket(TXMLPacket& packet, std::string& frame) {
  frame.clear();
  TFrameParts parts;
  if (!FramePacketParts(packet, parts)) return false;
  frame.reserve(static_cast<size_t>(parts.Total) + kFrameIntSize);
  for (std::string_view p : parts.Parts) frame.append(p);
  return true;
}

// Reads the frame at the start of data; bytes behind it belong to what follows and are left alone.
// With held, one attached stream's bytes lie in held->Bytes instead of data, and LengthAt is the
// offset of its length field, 0 meaning none. The caller must have filled held->Bytes completely,
// as only its size is checked here.
TFrameResult DecodePacketFrame(const uint8_t* data, size_t size, int32_t maxTotal,
                               TDecodedFrame& out, THeldStream* held) {
  out = TDecodedFrame{};
  auto invalid = [&out](const char* why) {
    out.Error = why;
    return TFrameResult::frInvalid;
  };
  if (size < kFrameIntSize) return TFrameResult::frNeedMore;
  // Total is judged as soon as its four bytes are in, so an oversized frame is refused before it
  // is buffered.
  const int64_t total = GetLE(data, kFrameIntSize);
  if (total < 0) return invalid("negative total");
  if (total > maxTotal) return invalid("total above the limit");
  if (total < kFrameHeaderAfterTotal) return invalid("total shorter than the header");
  const size_t heldSize = held && held->LengthAt > 0 ? held->Bytes.size() : 0;
  // Has to precede the subtraction below, which is unsigned and would wrap. With a Total of
  // 1000212 and 1000000 bytes held, data needs only 212 bytes after the Total field.
  if (heldSize > static_cast<uint64_t>(total)) return invalid("stream length beyond the frame");
  if (size - kFrameIntSize < static_cast<uint64_t>(total) - heldSize)
    return TFrameResult::frNeedMore;

  const uint8_t* p = data + kFrameIntSize;
  int64_t left = total;
  // Moves the read pointer and the remaining count together. It checks nothing, so the length must
  // be tested first.
  auto take = [&](size_t n) {
    const uint8_t* at = p;
    p += n;
    left -= static_cast<int64_t>(n);
    return at;
  };
  // Up to the held stream's length field, data holds the frame as sent;
  // nothing may be read beyond that until the held stream was met.
  bool heldPending = heldSize > 0;
  // While left measures against Total, this measures against the bytes really in data, which a
  // held stream makes fewer. With LengthAt 212, reading may go no further than offset 216 until
  // that stream is met. A negative n must be ruled out beforehand.
  auto fits = [&](int64_t n) {
    const size_t limit = heldPending ? held->LengthAt + kFrameIntSize : size;
    return static_cast<size_t>(p - data) + static_cast<uint64_t>(n) <= limit;
  };
  if (!fits(kFrameHeaderAfterTotal)) return invalid("held stream outside the frame");
  const int64_t xmlSize = GetLE(take(kFrameIntSize), kFrameIntSize);
  const int64_t count = GetLE(take(kFrameIntSize), kFrameIntSize);
  if (xmlSize < 0 || xmlSize > left) return invalid("document length beyond the frame");
  if (!fits(xmlSize)) return invalid("held stream outside the frame");
  // The bound that follows is loose, because left still includes the document; the loop checks
  // each stream again.
  if (count < kStreamCountStreamingOnly) return invalid("negative stream count");
  // Each attached stream needs at least its length field.
  if (count > left / static_cast<int64_t>(kFrameIntSize))
    return invalid("stream count beyond the frame");

  auto packet = std::make_unique<TXMLPacket>();
  const uint8_t* xml = take(static_cast<size_t>(xmlSize));
  try {
    packet->Data().LoadFromBuffer(xml, static_cast<int32_t>(xmlSize));
  } catch (...) {
    // A document that does not parse reads as empty.
  }
  for (int64_t i = 0; i < count; ++i) {
    if (left < static_cast<int64_t>(kFrameIntSize))
      return invalid("stream length beyond the frame");
    if (!fits(kFrameIntSize)) return invalid("held stream outside the frame");
    // Decided before take moves the pointer past the length field.
    const bool isHeld = heldPending && static_cast<size_t>(p - data) == held->LengthAt;
    const int64_t n = GetLE(take(kFrameIntSize), kFrameIntSize);
    if (n < 0 || n > left) return invalid("stream length beyond the frame");
    if (isHeld) {
      if (static_cast<size_t>(n) != heldSize) return invalid("stream length beyond the frame");
      // Its bytes are not in data: only the count moves on.
      left -= n;
      // The storage changes owner without a copy, and held is marked as used up. This stays so
      // even if a later check refuses the frame.
      packet->AddStream(std::make_unique<TBlockStream>(std::move(held->Bytes)), 0);
      held->LengthAt = 0;
      heldPending = false;
      continue;
    }
    if (!fits(n)) return invalid("held stream outside the frame");
    // Copied, so the packet does not depend on the receive buffer.
    const uint8_t* bytes = take(static_cast<size_t>(n));
    packet->AddStream(
        MemoryStreamOf(std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n))),
        0);
  }

  TXMLUnicode& d = packet->Data();
  TXMLElement* root = d.Root();
  int32_t sc = 0;
  // Without a root the packet still goes out, with empty type and subtype.
  if (root) {
    packet->SetPacketType(root->Attrib(kPacketType).AsString(u""));
    packet->SetPacketSubType(root->Attrib(kPacketSubType).AsString(u""));
    packet->SetMessageID(root->Attrib(kPacketMessageID).AsGUID(nullptr));
    sc = root->Attrib(kPacketStreaming).AsInteger(0);
  }
  if (sc > 0 || count == kStreamCountStreamingOnly) {
    if (left < static_cast<int64_t>(kFrameStreamingLengthSize))
      return invalid("streaming length missing");
    if (!fits(kFrameStreamingLengthSize)) return invalid("held stream outside the frame");
    // The limit check below subtracts rather than adds, so a huge length cannot overflow: a limit
    // of 1000 and a Total of 300 leave 700 streamed bytes.
    out.StreamingLength = GetLE(take(kFrameStreamingLengthSize), kFrameStreamingLengthSize);
    if (out.StreamingLength < 0) return invalid("negative streaming length");
    // The receive limit covers all that a packet brings, streamed bytes too.
    if (out.StreamingLength > static_cast<int64_t>(maxTotal) - total)
      return invalid("streamed bytes above the limit");
    packet->SetHasStreamingStream(true);
  }
  if (left != 0) return invalid("fields do not add up to the total");
  // Still pending means LengthAt matched no stream's length field.
  if (heldPending) return invalid("held stream outside the frame");
  // AddMessageID and AddMessageResponse write to the current element, so it is set to the root.
  if (root) d.SetCurrentElement(root);
  out.Packet = std::move(packet);
  // Counts bytes of data only, so held bytes are taken off: 4 + 1000212 - 1000000 = 216.
  out.Consumed = kFrameIntSize + static_cast<size_t>(total) - heldSize;
  return TFrameResult::frComplete;
}

}  // namespace tl
