// Encodes UTF-16 text into bytes of one encoding and hands them to a sink in
// blocks of 4096 bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "tlXMLUnicode.h"

namespace tl {

class TXMLTextWriter {
 public:
  using Sink = std::function<void(const char* Bytes, size_t Count)>;
  static constexpr size_t kBufferSize = 4096;

  TXMLTextWriter(TXMLEncoding Encoding, Sink Out);
  ~TXMLTextWriter();
  TXMLTextWriter(const TXMLTextWriter&) = delete;
  TXMLTextWriter& operator=(const TXMLTextWriter&) = delete;

  void WriteByteOrderMark();
  void Write(std::u16string_view Text);
  // Text with & > < " ' replaced by their entities.
  void WriteEscaped(std::u16string_view Text);
  // Hands out what is buffered; throws what the sink throws.
  void Flush();

 private:
  void PutUnit(char16_t c, const char16_t*& p, const char16_t* end);
  // Room for the longest form of one unit (4 bytes) beyond the block.
  static constexpr size_t kSlack = 8;
  TXMLEncoding FEncoding;
  Sink FOut;
  char FBuf[kBufferSize + kSlack];
  size_t FLen = 0;
};

}  // namespace tl
