// Base64: the RFC 4648 vectors, pads inside the text, short tails, bad
// characters, and the buffer routines' sizes.
#include "tlBase64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace tl;

TEST(TlBase64, EncodesRfcVectorsAndDecodesThemBack) {
  struct {
    std::string plain, coded;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"},
               {std::string("\0\xFF\xFE", 3), "AP/+"},
               {"\xFB\xEF", "++8="}};
  for (auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.plain), c.coded) << c.coded;
    EXPECT_EQ(Base64Decode(c.coded), c.plain) << c.coded;
  }
}

TEST(TlBase64, DecodesForgivingly) {
  struct {
    std::string coded, plain;
  } cases[] = {
      // A tail of one to three characters is ignored.
      {"Zm9vY", "foo"},
      {"Zm9vYg", "foo"},
      {"Zm9vYg=", "foo"},
      {"Zg", ""},
      // A group with pads ends only itself; later groups follow.
      {"Zg==Zm8=Zm9v",
       "f"
       "fo"
       "foo"},
      {"Zm8=Zm9v",
       "fo"
       "foo"},
      // A pad in the third place ends the group after one byte, whatever follows.
      {"Zg=v", "f"},
      // A pad in the first two places counts as 255 in 8-bit arithmetic.
      {"=AAA", std::string("\xFC\x00\x00", 3)},
      {"A=AA", std::string("\x0F\xF0\x00", 3)},
      // Characters outside the alphabet hold their place with the value 0.
      {"Zm9v\r\nYmFy", std::string("foo\x00\x06\x26", 6)},
      {"A!AA", std::string(3, '\0')},
      {"Zm9v Zm9v", std::string("foo\x01\x99\xBD", 6)},
      {"\x80\xFF\xAA\x01", std::string(3, '\0')},
  };
  for (auto& c : cases) EXPECT_EQ(Base64Decode(c.coded), c.plain) << c.coded;
}

TEST(TlBase64, BufferRoutinesUseExactlyTheSizesTheCallerGives) {
  const char src[] = "hello";
  char dest[12];
  std::memset(dest, '#', sizeof dest);
  EXPECT_EQ(Base64EncodeBuffer(src, dest, 5), 8);
  EXPECT_EQ(std::string(dest, 9), "aGVsbG8=#");
  EXPECT_EQ(Base64EncodeBuffer(src, dest, 0), 0);
  EXPECT_EQ(Base64EncodeBuffer(src, dest, -4), 0);

  unsigned char out[7];
  std::memset(out, 0xEE, sizeof out);
  // Nine characters: two groups, the ninth is never read.
  EXPECT_EQ(Base64DecodeBuffer("aGVsbG8=Z", out, 9), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), "hello");
  EXPECT_EQ(out[5], 0xEE);
  EXPECT_EQ(Base64DecodeBuffer("aGVs", out, 3), 0);
  EXPECT_EQ(Base64DecodeBuffer("aGVs", out, -1), 0);
}

TEST(TlBase64, RandomDataRoundTripsWithOnlyAlphabetCharacters) {
  std::mt19937 rng(1234);
  for (size_t len = 0; len < 200; ++len) {
    std::string data(len, '\0');
    for (auto& c : data) c = static_cast<char>(rng());
    std::string coded = Base64Encode(data);
    ASSERT_EQ(coded.size(), (len + 2) / 3 * 4);
    ASSERT_EQ(coded.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    ASSERT_EQ(Base64Decode(coded), data) << len;
  }
}
