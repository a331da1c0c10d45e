// Arbitrary bytes through the XML parser in pieces of random size, as a
// stream or a connection may deliver them. The first byte seeds the piece
// sizes. Checks that pieces and single characters build the same tree as
// one load, that a load with a progress notifier (decoded block by block)
// builds the same tree too, and that saving and path lookups on whatever was
// built hold up.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tlXMLUnicode.h"

namespace {

std::string SavedBody(tl::TXMLUnicode& doc) {
  std::string s;
  doc.SaveToString(s);
  return s;
}

struct Counter : tl::IXMLUnicodeProgressNotifier {
  void SetTotal(int64_t) override {}
  bool Progress(int64_t) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint32_t seed = data[0];
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  size_t n = size - 1;

  std::u16string text = tl::DecodeXMLBytes(std::string_view(bytes, n));
  tl::TXMLUnicode whole;
  bool wholeOk = true;
  try {
    whole.LoadFromString(text);
  } catch (const tl::EXMLParseError&) {
    wholeOk = false;
  }

  tl::TXMLUnicode pieces;
  bool piecesOk = true;
  try {
    for (size_t i = 0; i < text.size();) {
      seed = seed * 1103515245u + 12345u;
      size_t piece = 1 + (seed >> 16) % 17;
      pieces.LoadFromString(std::u16string_view(text).substr(i, piece));
      i += piece;
    }
  } catch (const tl::EXMLParseError&) {
    piecesOk = false;
  }
  if (wholeOk != piecesOk) std::abort();
  if (wholeOk && SavedBody(whole) != SavedBody(pieces)) std::abort();

  // With a notifier the bytes are decoded in blocks and parsed unit by unit.
  Counter counter;
  tl::TXMLUnicode notified;
  bool notifiedOk = notified.LoadFromBuffer(bytes, static_cast<int32_t>(n), &counter);
  if (notifiedOk != wholeOk) std::abort();
  if (wholeOk && SavedBody(whole) != SavedBody(notified)) std::abort();

  // Byte pieces decode on their own; only robustness is checked here, in
  // small pieces and in pieces that span the decoder's blocks.
  tl::TXMLUnicode segments;
  for (size_t i = 0; i < n;) {
    seed = seed * 1103515245u + 12345u;
    size_t piece = 1 + (seed >> 16) % 64;
    if (piece > n - i) piece = n - i;
    segments.LoadFromBuffer(bytes + i, static_cast<int32_t>(piece));
    i += piece;
  }
  tl::TXMLUnicode blocks;
  for (size_t i = 0; i < n;) {
    seed = seed * 1103515245u + 12345u;
    size_t piece = 1 + (seed >> 16) % 4096;
    if (piece > n - i) piece = n - i;
    blocks.LoadFromBuffer(bytes + i, static_cast<int32_t>(piece), &counter);
    i += piece;
  }

  std::string saved = SavedBody(whole);
  tl::TXMLUnicode back;
  back.LoadFromBuffer(saved.data(), static_cast<int32_t>(saved.size()));
  whole.ByPathIndexed(u"a\\b<2>\\c<x=1;y.z=2;<2>>", true);
  whole.GetElementCountByPath(u"a\\b");
  return 0;
}
