// Loading from bytes: buffers, streams and files. The bytes are decoded in
// blocks of 1024 UTF-16 units and fed to the parser.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <string_view>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tlStringTools.h"
#include "tlXMLUnicode.h"
#include "tl_codepage.h"

namespace tl {

namespace {

constexpr size_t kBlockUnits = 1024;
constexpr char16_t kReplacement = 0xFFFD;

// Decodes the sequence at p (its first byte not ASCII) into out and returns
// the units written; a byte that cannot start or continue a sequence becomes
// one U+FFFD.
inline size_t DecodeSequence(const unsigned char*& p, const unsigned char* end, char16_t* out) {
  unsigned char b = *p;
  char32_t cp;
  int len;
  char32_t min;
  if ((b & 0xE0) == 0xC0) {
    cp = b & 0x1F, len = 2, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    cp = b & 0x0F, len = 3, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    cp = b & 0x07, len = 4, min = 0x10000;
  } else {
    *out = kReplacement;
    ++p;
    return 1;
  }
  if (end - p < len) {
    *out = kReplacement;
    ++p;
    return 1;
  }
  for (int i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) {
      *out = kReplacement;
      ++p;
      return 1;
    }
    cp = cp << 6 | (p[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    *out = kReplacement;
    ++p;
    return 1;
  }
  p += len;
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    return 2;
  }
  *out = static_cast<char16_t>(cp);
  return 1;
}

// All of a UTF-8 text at once into out, which has room for one unit per
// byte; the same units as the block decoder gives. ASCII goes sixteen bytes
// at a time.
size_t DecodeUtf8(const unsigned char* p, const unsigned char* end, char16_t* out) {
  char16_t* o = out;
  while (p < end) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(v));
      if (mask == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(v, zero));
        p += 16;
        o += 16;
        continue;
      }
      // The ASCII before the first other byte, widened in one store.
      size_t ascii = static_cast<size_t>(__builtin_ctz(mask));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(v, zero));
      p += ascii;
      o += ascii;
      break;
    }
#endif
    // Sequences and ASCII one at a time until a run of ASCII may follow.
    const unsigned char* stop = p + 16 < end ? p + 16 : end;
    while (p < stop) {
      if (*p < 0x80)
        *o++ = *p++;
      else
        o += DecodeSequence(p, end, o);
    }
  }
  return static_cast<size_t>(o - out);
}

// Decodes bytes into UTF-16 blocks. Malformed input becomes U+FFFD, one per
// byte that cannot start or continue a sequence.
class TByteDecoder {
 public:
  TByteDecoder(const unsigned char* p, size_t n, TXMLEncoding enc)
      : FP(p), FEnd(p + n), FEnc(enc) {}

  // Fills out with up to kBlockUnits units; 0 at the end.
  size_t Next(char16_t* out) {
    size_t k = 0;
    switch (FEnc) {
      case TXMLEncoding::UTF16LE:
      case TXMLEncoding::UTF16BE:
        while (k < kBlockUnits && FP < FEnd) {
          if (FEnd - FP < 2) {
            out[k++] = kReplacement;
            FP = FEnd;
            break;
          }
          out[k++] = FEnc == TXMLEncoding::UTF16LE ? static_cast<char16_t>(FP[0] | FP[1] << 8)
                                                   : static_cast<char16_t>(FP[0] << 8 | FP[1]);
          FP += 2;
        }
        return k;
      case TXMLEncoding::Ansi:
        while (k < kBlockUnits && FP < FEnd)
          out[k++] = static_cast<char16_t>(win32::AnsiCharToUnicode(*FP++));
        return k;
      default:
        break;
    }
    // UTF-8; keep room for a surrogate pair.
    while (k + 1 < kBlockUnits && FP < FEnd) {
      // Eight ASCII bytes at a time while they last.
      while (k + 8 < kBlockUnits && FEnd - FP >= 8) {
        uint64_t w;
        std::memcpy(&w, FP, 8);
        if (w & 0x8080808080808080ull) break;
        for (int i = 0; i < 8; ++i) out[k + i] = FP[i];
        k += 8;
        FP += 8;
      }
      // The ASCII run may have filled the block up to its last unit, which
      // has no room for a surrogate pair.
      if (FP == FEnd || k + 1 >= kBlockUnits) break;
      if (*FP < 0x80) {
        out[k++] = *FP++;
        continue;
      }
      k += DecodeSequence(FP, FEnd, out + k);
    }
    return k;
  }

 private:
  const unsigned char* FP;
  const unsigned char* FEnd;
  TXMLEncoding FEnc;
};

// Input decoded and parsed in one turn.
constexpr size_t kChunkUnits = 16384;

// Where the UTF-8 chunk from p ends: just after an ASCII byte, which no
// sequence spans, so the chunks decode as the whole input would.
const unsigned char* ChunkEnd(const unsigned char* p, const unsigned char* end) {
  if (static_cast<size_t>(end - p) <= kChunkUnits) return end;
  const unsigned char* stop = p + kChunkUnits;
  while (stop > p && stop[-1] >= 0x80) --stop;
  return stop > p ? stop : end;
}

bool StartsWith(const unsigned char* p, size_t n, std::string_view mark) {
  return n >= mark.size() && std::memcmp(p, mark.data(), mark.size()) == 0;
}

// The byte-order mark of an encoding; empty for the ANSI code page.
std::string_view MarkOf(TXMLEncoding enc) {
  switch (enc) {
    case TXMLEncoding::UTF16LE:
      return "\xFF\xFE";
    case TXMLEncoding::UTF16BE:
      return "\xFE\xFF";
    case TXMLEncoding::Ansi:
      return {};
    default:
      return "\xEF\xBB\xBF";
  }
}

bool ReadAll(std::istream& in, std::string& bytes) {
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

namespace {

// Picks the encoding and skips its mark.
TXMLEncoding DetectEncoding(const unsigned char*& p, size_t& size, TXMLEncoding forced) {
  if (forced != TXMLEncoding::None) {
    std::string_view mark = MarkOf(forced);
    if (!mark.empty() && StartsWith(p, size, mark)) p += mark.size(), size -= mark.size();
    return forced;
  }
  for (TXMLEncoding e : {TXMLEncoding::UTF8, TXMLEncoding::UTF16LE, TXMLEncoding::UTF16BE}) {
    std::string_view mark = MarkOf(e);
    if (StartsWith(p, size, mark)) {
      p += mark.size(), size -= mark.size();
      return e;
    }
  }
  return TXMLEncoding::UTF8;
}

}  // namespace

std::u16string DecodeXMLBytes(std::string_view Bytes, TXMLEncoding Forced) {
  auto* p = reinterpret_cast<const unsigned char*>(Bytes.data());
  size_t size = Bytes.size();
  TXMLEncoding enc = DetectEncoding(p, size, Forced);
  TByteDecoder decoder(p, size, enc);
  std::u16string out;
  char16_t block[kBlockUnits];
  while (size_t k = decoder.Next(block)) out.append(block, k);
  return out;
}

std::string TXMLLoadResult::Reason() const {
  switch (Status) {
    case TXMLLoadStatus::Ok:
      return "no error";
    case TXMLLoadStatus::FileNotOpened:
      return SystemError ? std::strerror(SystemError) : "cannot open the file";
    case TXMLLoadStatus::NotRegularFile:
      return "not a regular file";
    case TXMLLoadStatus::ReadFailed:
      return "cannot read the input";
    case TXMLLoadStatus::ShortInput:
      return "fewer bytes than asked for";
    case TXMLLoadStatus::UnopenedClosing:
      return "closing tag without an open element";
    case TXMLLoadStatus::Stopped:
      return "stopped by the progress notifier";
    case TXMLLoadStatus::OutOfMemory:
      return "out of memory";
    case TXMLLoadStatus::UnfinishedTag:
      return "the text ends inside a tag";
    case TXMLLoadStatus::UnfinishedComment:
      return "the text ends inside a comment";
    case TXMLLoadStatus::UnfinishedCData:
      return "the text ends inside a CDATA section";
    case TXMLLoadStatus::UnfinishedDocType:
      return "the text ends inside a document type declaration";
    case TXMLLoadStatus::NoElement:
      return "the text holds no element";
  }
  return "unknown error";
}

TXMLLoadResult TXMLUnicode::EndOfInput() const {
  TXMLLoadStatus open = TXMLLoadStatus::Ok;
  if (FParser.InCData)
    open = TXMLLoadStatus::UnfinishedCData;
  else if (FParser.InComment)
    open = TXMLLoadStatus::UnfinishedComment;
  else if (FParser.InDocType)
    open = TXMLLoadStatus::UnfinishedDocType;
  else if (FParser.InTag)
    open = TXMLLoadStatus::UnfinishedTag;
  if (open != TXMLLoadStatus::Ok) return TXMLLoadResult{open, FParser.TagStart, 0};
  if (!FRootElement) return TXMLLoadResult{TXMLLoadStatus::NoElement, 0, 0};
  return {};
}

bool TXMLUnicode::Finish(TXMLLoadStatus Status, int64_t Offset, int SystemError) {
  FLoadResult = TXMLLoadResult{Status, Offset, SystemError};
  return Status == TXMLLoadStatus::Ok;
}

bool TXMLUnicode::LoadDecoded(const char* Bytes, size_t Size,
                              IXMLUnicodeProgressNotifier* Notifier) {
  FParser.RunStart = 0;
  try {
    auto* p = reinterpret_cast<const unsigned char*>(Bytes);
    TXMLEncoding enc = DetectEncoding(p, Size, FForcedEncoding);
    TByteDecoder decoder(p, Size, enc);
    if (!Notifier) {
      // Decoding and parsing take turns by chunks, so that the parser reads
      // what was just decoded while it is still in the cache. The chunk is
      // scratch: only the values and texts the tree keeps are copied into
      // the arena, not the markup around them.
      std::vector<char16_t> chunk(kChunkUnits + kBlockUnits);
      if (enc == TXMLEncoding::UTF8) {
        const unsigned char* end = p + Size;
        while (p < end) {
          const unsigned char* stop = ChunkEnd(p, end);
          size_t got = DecodeUtf8(p, stop, chunk.data());
          p = stop;
          ParseRun(chunk.data(), got, false);
        }
        return Finish(TXMLLoadStatus::Ok);
      }
      for (;;) {
        size_t k = 0;
        while (k < kChunkUnits)
          if (size_t got = decoder.Next(chunk.data() + k))
            k += got;
          else
            break;
        if (k == 0) break;
        ParseRun(chunk.data(), k, false);
      }
      return Finish(TXMLLoadStatus::Ok);
    }
    char16_t block[kBlockUnits];
    int64_t handled = 0;
    while (size_t k = decoder.Next(block)) {
      for (size_t i = 0; i < k; ++i) {
        ParseRun(block + i, 1, false);
        if (!Notifier->Progress(++handled)) return Finish(TXMLLoadStatus::Stopped, handled);
      }
    }
    return Finish(TXMLLoadStatus::Ok);
  } catch (const EXMLParseError& e) {
    return Finish(TXMLLoadStatus::UnopenedClosing, e.Offset());
  } catch (const std::bad_alloc&) {
    return Finish(TXMLLoadStatus::OutOfMemory, FParser.RunStart);
  } catch (...) {
    return Finish(TXMLLoadStatus::ReadFailed, FParser.RunStart);
  }
}

bool TXMLUnicode::LoadFromStream(std::istream& Stream, int32_t MaxRead,
                                 IXMLUnicodeProgressNotifier* Notifier) {
  try {
    std::string bytes;
    int64_t total;
    if (MaxRead > 0) {
      bytes.resize(static_cast<size_t>(MaxRead));
      Stream.read(bytes.data(), MaxRead);
      if (Stream.gcount() != MaxRead) return Finish(TXMLLoadStatus::ShortInput);
      total = MaxRead;
    } else {
      std::streampos start = Stream.tellg();
      int64_t size = -1;
      if (start != std::streampos(-1) && Stream.seekg(0, std::ios::end)) {
        size = static_cast<int64_t>(Stream.tellg());
        Stream.seekg(start);
      }
      Stream.clear();
      if (!ReadAll(Stream, bytes)) return Finish(TXMLLoadStatus::ReadFailed);
      total = size >= 0 ? size : static_cast<int64_t>(bytes.size());
    }
    if (Notifier) {
      Notifier->SetTotal(total);
      Notifier->Progress(0);
    }
    return LoadDecoded(bytes.data(), bytes.size(), Notifier);
  } catch (const std::bad_alloc&) {
    return Finish(TXMLLoadStatus::OutOfMemory);
  } catch (...) {
    return Finish(TXMLLoadStatus::ReadFailed);
  }
}

bool TXMLUnicode::LoadFromBuffer(const void* Buf, int32_t Size,
                                 IXMLUnicodeProgressNotifier* Notifier) {
  if (Size < 0 || (Size > 0 && !Buf)) return Finish(TXMLLoadStatus::ReadFailed);
  if (Notifier) {
    Notifier->SetTotal(Size);
    Notifier->Progress(0);
  }
  return LoadDecoded(static_cast<const char*>(Buf), static_cast<size_t>(Size), Notifier);
}

void TXMLUnicode::LoadFromSegment(const void* Buf, int32_t Size) {
  if (Size > 0 && !FEOF) LoadFromBuffer(Buf, Size, nullptr);
}

bool TXMLUnicode::LoadFromMemoryStream(std::istream& Stream, int32_t Size) {
  try {
    if (Size < 0) {
      std::streampos pos = Stream.tellg();
      Stream.seekg(0, std::ios::end);
      std::streampos end = Stream.tellg();
      Stream.seekg(pos);
      if (pos == std::streampos(-1) || end == std::streampos(-1))
        return Finish(TXMLLoadStatus::ReadFailed);
      Size = static_cast<int32_t>(end - pos);
    }
    std::string bytes(static_cast<size_t>(Size), '\0');
    Stream.read(bytes.data(), Size);
    if (Stream.gcount() != Size) return Finish(TXMLLoadStatus::ShortInput);
    return LoadFromBuffer(bytes.data(), Size, nullptr);
  } catch (const std::bad_alloc&) {
    return Finish(TXMLLoadStatus::OutOfMemory);
  } catch (...) {
    return Finish(TXMLLoadStatus::ReadFailed);
  }
}

bool TXMLUnicode::LoadFromFile(const std::string& FileName) {
  struct stat st {};
  if (::stat(FileName.c_str(), &st) != 0) return Finish(TXMLLoadStatus::FileNotOpened, 0, errno);
  if (!S_ISREG(st.st_mode)) return Finish(TXMLLoadStatus::NotRegularFile);
  try {
    std::unique_ptr<TFileStream> file;
    // Readers never shut each other out: two loads of one file may run at once.
    errno = 0;
    if (!TryCreateFileStream(FileName, fmOpenRead | fmShareDenyNone, file))
      return Finish(TXMLLoadStatus::FileNotOpened, 0, errno);
    std::string bytes(static_cast<size_t>(file->Size()), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
      size_t r = file->Read(bytes.data() + got, bytes.size() - got);
      if (r == 0) break;
      got += r;
    }
    bytes.resize(got);
    return LoadDecoded(bytes.data(), bytes.size(), nullptr);
  } catch (const std::bad_alloc&) {
    return Finish(TXMLLoadStatus::OutOfMemory);
  } catch (...) {
    return Finish(TXMLLoadStatus::ReadFailed);
  }
}

bool TXMLUnicode::LoadFromFileInMemory(const std::string& FileName) {
  return LoadFromFile(FileName);
}

}  // namespace tl
