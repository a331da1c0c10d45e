// Base64 with the standard alphabet and '=' padding, on 8-bit strings and on
// caller-sized buffers. Decoding never rejects input: a pad inside the text
// only shortens its own group of four, and a character outside the alphabet
// still takes its place in its group with the value 0.
#pragma once

#include <cstdint>
#include <string>

namespace tl {

// Dest holds (Count + 2) / 3 * 4 characters; returns that number.
int32_t Base64EncodeBuffer(const void* Source, char* Dest, int32_t Count);
std::string Base64Encode(const std::string& Data);
// Decodes the first Count / 4 * 4 characters; Dest holds Count / 4 * 3
// bytes. Returns the number of bytes produced.
int32_t Base64DecodeBuffer(const char* Source, void* Dest, int32_t Count);
std::string Base64Decode(const std::string& Text);

}  // namespace tl
