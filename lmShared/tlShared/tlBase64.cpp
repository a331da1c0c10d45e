/*
 * Converts between raw bytes and padded Base64 text. The two buffer routines do the work in memory
 * that the caller has sized; the string versions allocate the largest possible result, call them
 * and trim to the count they return. Encoding indexes the alphabet directly, while decoding uses a
 * reverse table built from that same alphabet at compile time, so the two directions cannot drift
 * apart.
 */
#include "tlBase64.h"

#include <array>

namespace tl {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
// Lies outside the 0 to 63 range of real values, so one comparison tells a pad from data.
constexpr uint8_t kPadMark = 255;
// What a character outside the alphabet contributes to its group.
constexpr uint8_t kForeignValue = 0;

constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kForeignValue;
  for (int i = 0; i < 64; ++i)
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
  t[static_cast<unsigned char>(kPad)] = kPadMark;
  return t;
}
constexpr std::array<uint8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

int32_t Base64EncodeBuffer(const void* Source, char* Dest, int32_t Count) {
  if (Count <= 0) return 0;
  const auto* s = static_cast<const uint8_t*>(Source);
  char* d = Dest;
  int32_t i = 0;
  // Three bytes become four 6-bit indexes: "Man" (77, 97, 110) gives 19, 22, 5, 46, which is
  // "TWFu".
  for (; i + 3 <= Count; i += 3, d += 4) {
    d[0] = kAlphabet[s[i] >> 2];
    d[1] = kAlphabet[((s[i] & 3) << 4) | (s[i + 1] >> 4)];
    d[2] = kAlphabet[((s[i + 1] & 15) << 2) | (s[i + 2] >> 6)];
    d[3] = kAlphabet[s[i + 2] & 63];
  }
  const int32_t rest = Count - i;
  if (rest == 1) {
    d[0] = kAlphabet[s[i] >> 2];
    d[1] = kAlphabet[(s[i] & 3) << 4];
    d[2] = kPad;
    d[3] = kPad;
    d += 4;
  } else if (rest == 2) {
    d[0] = kAlphabet[s[i] >> 2];
    d[1] = kAlphabet[((s[i] & 3) << 4) | (s[i + 1] >> 4)];
    d[2] = kAlphabet[(s[i + 1] & 15) << 2];
    d[3] = kPad;
    d += 4;
  }
  return static_cast<int32_t>(d - Dest);
}

std::string Base64Encode(const std::string& Data) {
  std::string out((Data.size() + 2) / 3 * 4, '\0');
  out.resize(static_cast<size_t>(
      Base64EncodeBuffer(Data.data(), out.data(), static_cast<int32_t>(Data.size()))));
  return out;
}

int32_t Base64DecodeBuffer(const char* Source, void* Dest, int32_t Count) {
  if (Count <= 0) return 0;
  auto* d = static_cast<uint8_t*>(Dest);
  const auto* s = reinterpret_cast<const unsigned char*>(Source);
  int32_t produced = 0;
  for (int32_t g = 0; g < Count / 4; ++g, s += 4) {
    const uint8_t s1 = kDecode[s[0]], s2 = kDecode[s[1]], s3 = kDecode[s[2]], s4 = kDecode[s[3]];
    // 8-bit arithmetic throughout: a pad mark in the first two places still
    // contributes its low bits, as the group's value is never rejected.
    d[produced++] = static_cast<uint8_t>((s1 << 2) | (s2 >> 4));
    // Ends only this group; the loop goes on, so "TQ==TWFu" decodes to the four bytes "MMan".
    if (s3 == kPadMark) continue;
    d[produced++] = static_cast<uint8_t>((s2 << 4) | (s3 >> 2));
    if (s4 == kPadMark) continue;
    d[produced++] = static_cast<uint8_t>((s3 << 6) | s4);
  }
  return produced;
}

std::string Base64Decode(const std::string& Text) {
  std::string out(Text.size() / 4 * 3, '\0');
  // The allocation assumes no padding: "TQ==" reserves three bytes and is cut to one here.
  out.resize(static_cast<size_t>(
      Base64DecodeBuffer(Text.data(), out.data(), static_cast<int32_t>(Text.size()))));
  return out;
}

}  // namespace tl
