// Saving: the declaration line and the element tree, compact, with five
// characters escaped in texts and attribute values.
#include <algorithm>
#include <sstream>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tlFileStream.h"
#include "tlXMLTextWriter.h"
#include "tlXMLUnicode.h"
#include "tl_codepage.h"

namespace tl {

namespace {

// Ends the declaration line and separates the tags of elements that hold no text of their own.
constexpr char16_t kCrLf[] = u"\r\n";
constexpr char16_t kCDataEnd[] = u"]]>";

bool NeedsEscape(char16_t c) {
  return c == u'&' || c == u'>' || c == u'<' || c == u'"' || c == u'\'';
}

const char16_t* EntityOf(char16_t c) {
  switch (c) {
    case u'&':
      return u"&amp;";
    case u'>':
      return u"&gt;";
    case u'<':
      return u"&lt;";
    case u'"':
      return u"&quot;";
    default:
      return u"&apos;";
  }
}

// CDATA content is entity-decoded when it is read back, and a section only
// ends where the parser's "]]>" matcher reaches its end. So an "&" that
// would start a reference is written as "&amp;", a ">" that would end the
// section as "&gt;", and a closing "]" that would spoil the end marker as
// "&#93;"; everything else stays bare.
std::u16string ProtectCData(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  // Runs from 1 to 3. kCDataEnd[state - 1] is the character awaited next, so 3 means that "]]" has
  // just been matched.
  int32_t state = 1;  // the parser's end-marker counter
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'&') {
      // An "&" counts as a reference only if a ";" comes before the next "&". So "&lt;" is written
      // as "&amp;lt;", while the "&" in "a & b" stays bare.
      size_t k = text.find_first_of(u"&;", i + 1);
      if (k != std::u16string_view::npos && text[k] == u';') {
        out.append(u"&amp;");
        state = 1;
        continue;
      }
    }
    if (c == u'>' && state == 3) {
      out.append(u"&gt;");
      state = 1;
      continue;
    }
    // A mismatch goes back to 1 without trying the character again. In "]]]>" the third "]" resets
    // the counter, so the ">" after it needs no escape.
    int32_t next = c == kCDataEnd[state - 1] ? state + 1 : 1;
    // Left bare, the last "]" of "a]" would join the marker to "]]]>", and the counter would miss
    // the end of the section.
    if (c == u']' && i + 1 == text.size() && next != 1) {
      out.append(u"&#93;");
      state = 1;
      continue;
    }
    out.push_back(c);
    state = next;
  }
  return out;
}

}  // namespace

// The encoding is settled here: None becomes UTF8, so the switches below can treat their default
// case as UTF-8.
TXMLTextWriter::TXMLTextWriter(TXMLEncoding Encoding, Sink Out)
    : FEncoding(Encoding == TXMLEncoding::None ? TXMLEncoding::UTF8 : Encoding),
      FOut(std::move(Out)) {}

// Does not flush. Whoever owns the writer must call Flush before dropping it, or the last partial
// block is lost.
TXMLTextWriter::~TXMLTextWriter() = default;

// Must come before any text. It appends at FLen without checking for space, which holds only while
// the block is still nearly empty. Ansi has no mark and adds nothing.
void TXMLTextWriter::WriteByteOrderMark() {
  std::string_view mark;
  switch (FEncoding) {
    case TXMLEncoding::UTF16LE:
      mark = "\xFF\xFE";
      break;
    case TXMLEncoding::UTF16BE:
      mark = "\xFE\xFF";
      break;
    case TXMLEncoding::Ansi:
      break;
    default:
      mark = "\xEF\xBB\xBF";
      break;
  }
  for (char c : mark) FBuf[FLen++] = c;
}

// Fills FBuf and passes it on whenever FLen reaches kBufferSize. Text must not end between the two
// halves of a surrogate pair: the halves are joined only within one call, and in UTF-8 each would
// come out as U+FFFD.
void TXMLTextWriter::Write(std::u16string_view Text) {
  const char16_t* p = Text.data();
  const char16_t* end = p + Text.size();
  while (p < end) {
    if (FLen >= kBufferSize) Flush();
    if (FEncoding == TXMLEncoding::UTF8) {
      // Plain ASCII goes straight into the block.
      size_t n = std::min(static_cast<size_t>(end - p), kBufferSize - FLen);
      size_t i = 0;
#if defined(__SSE2__)
      // Eight units at a time: narrowed to bytes while all are ASCII.
      const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
      while (i + 8 <= n) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), _mm_setzero_si128())) !=
            0xFFFF)
          break;
        // Packing saturates to a byte, which loses nothing as all eight units are below 0x80. The
        // eight bytes stored stay within n, and so within the block.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(FBuf + FLen + i), _mm_packus_epi16(v, v));
        i += 8;
      }
#endif
      while (i < n && p[i] < 0x80) {
        FBuf[FLen + i] = static_cast<char>(p[i]);
        ++i;
      }
      FLen += i;
      p += i;
      // Either the text is done or the block is full and the loop must flush first. Otherwise p is
      // at a non-ASCII unit, which PutUnit encodes.
      if (p == end || FLen >= kBufferSize) continue;
    }
    char16_t c = *p++;
    PutUnit(c, p, end);
  }
}

// Appends one character, up to four bytes, with no check of its own. Write only ensures that FLen
// is below kBufferSize, so FBuf needs room for three bytes past that limit. p already points past
// c and moves on once more when a UTF-8 pair is joined.
void TXMLTextWriter::PutUnit(char16_t c, const char16_t*& p, const char16_t* end) {
  switch (FEncoding) {
    case TXMLEncoding::UTF16LE:
      FBuf[FLen++] = static_cast<char>(c & 0xFF);
      FBuf[FLen++] = static_cast<char>(c >> 8);
      return;
    case TXMLEncoding::UTF16BE:
      FBuf[FLen++] = static_cast<char>(c >> 8);
      FBuf[FLen++] = static_cast<char>(c & 0xFF);
      return;
    case TXMLEncoding::Ansi:
      // Half a surrogate pair has no single-byte form, so "?" is converted in its place, once for
      // each half.
      FBuf[FLen++] = win32::UnicodeToAnsiChar(c >= 0xD800 && c <= 0xDFFF ? U'?' : c);
      return;
    default:
      break;
  }
  char32_t cp = c;
  if (c >= 0xD800 && c <= 0xDBFF && p < end && *p >= 0xDC00 && *p <= 0xDFFF) {
    // For example D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written below as F0 9F 98
    // 80.
    cp = 0x10000 + ((c - 0xD800) << 10) + (*p++ - 0xDC00);
  } else if (c >= 0xD800 && c <= 0xDFFF) {
    cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
  }
  if (cp < 0x80) {
    FBuf[FLen++] = static_cast<char>(cp);
  } else if (cp < 0x800) {
    FBuf[FLen++] = static_cast<char>(0xC0 | cp >> 6);
    FBuf[FLen++] = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    FBuf[FLen++] = static_cast<char>(0xE0 | cp >> 12);
    FBuf[FLen++] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    FBuf[FLen++] = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    FBuf[FLen++] = static_cast<char>(0xF0 | cp >> 18);
    FBuf[FLen++] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    FBuf[FLen++] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    FBuf[FLen++] = static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void TXMLTextWriter::WriteEscaped(std::u16string_view Text) {
  size_t start = 0;
  for (size_t i = 0; i < Text.size(); ++i) {
    if (!NeedsEscape(Text[i])) continue;
    Write(Text.substr(start, i - start));
    Write(EntityOf(Text[i]));
    start = i + 1;
  }
  Write(Text.substr(start));
}

// FLen is cleared before the sink runs. If the sink throws, the block is dropped, and a later
// Flush does not send the same bytes twice.
void TXMLTextWriter::Flush() {
  if (FLen == 0) return;
  size_t n = FLen;
  FLen = 0;
  FOut(FBuf, n);
}

void TXMLUnicode::EmitText(TXMLTextWriter& Writer, std::u16string_view Text) {
  Writer.Write(Text);
}

namespace {

// The position of the next character that needs escaping, from i.
size_t NextSpecial(std::u16string_view text, size_t i) {
#if defined(__SSE2__)
  const __m128i amp = _mm_set1_epi16(u'&'), gt = _mm_set1_epi16(u'>'), lt = _mm_set1_epi16(u'<');
  const __m128i quot = _mm_set1_epi16(u'"'), apos = _mm_set1_epi16(u'\'');
  while (i + 8 <= text.size()) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, amp), _mm_cmpeq_epi16(v, gt)),
                     _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, lt), _mm_cmpeq_epi16(v, quot)),
                                  _mm_cmpeq_epi16(v, apos)));
    int mask = _mm_movemask_epi8(hit);
    // The mask has two bits per UTF-16 unit, hence the halving: a "<" at index 3 of the eight sets
    // bits 6 and 7, and 6 / 2 gives 3.
    if (mask) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2;
    i += 8;
  }
#endif
  while (i < text.size() && !NeedsEscape(text[i])) ++i;
  return i;
}

// Emits Text escaped, in as few pieces as it takes.
void EmitEscaped(TXMLUnicode& doc, TXMLTextWriter& w, std::u16string_view text) {
  size_t start = 0;
  // NextSpecial returns text.size() when nothing is left, which ends the loop. "a&&b" is emitted
  // as "a", "&amp;", "&amp;", "b", with no empty piece between the two entities.
  for (size_t i = 0; (i = NextSpecial(text, i)) < text.size(); ++i) {
    if (i > start) doc.EmitText(w, text.substr(start, i - start));
    doc.EmitText(w, EntityOf(text[i]));
    start = i + 1;
  }
  if (start < text.size()) doc.EmitText(w, text.substr(start));
}

}  // namespace

bool TXMLElement::WriteText(TXMLTextWriter& Writer) {
  if (FText.Value().empty()) return false;
  EmitEscaped(*FOwner, Writer, FText.Value());
  return true;
}

// Called while the start tag is still open. True means the tag was closed, filled and ended here;
// false means nothing was written, and WriteNode then ends it with "/>".
bool TXMLElement::WriteTextAndEndTag(TXMLTextWriter& Writer) {
  if (FText.Value().empty()) return false;
  FOwner->EmitText(Writer, u">");
  EmitEscaped(*FOwner, Writer, FText.Value());
  FOwner->EmitText(Writer, u"</");
  FOwner->EmitText(Writer, Name());
  FOwner->EmitText(Writer, u">");
  return true;
}

// An empty section is still written, as "<![CDATA[]]>", so the element is not lost from the
// output.
bool TCDATAElement::WriteText(TXMLTextWriter& Writer) {
  Owner()->EmitText(Writer, u"<![CDATA[");
  Owner()->EmitText(Writer, ProtectCData(Text().Value()));
  Owner()->EmitText(Writer, u"]]>");
  return true;
}

// A section has no tags to close. Returning true keeps WriteNode from adding "/>".
bool TCDATAElement::WriteTextAndEndTag(TXMLTextWriter& Writer) {
  return WriteText(Writer);
}

void TXMLUnicode::WriteNode(TXMLTextWriter& Writer, TXMLElement* Element) {
  // Iterative, so that a deeply nested tree cannot exhaust the stack.
  struct Frame {
    TXMLElement* e;
    size_t next;
  };
  std::vector<Frame> stack;
  // Writes a childless element completely. One with children gets only its start tag and a frame,
  // and the loop below finishes it once the children are done.
  auto open = [&](TXMLElement* e) {
    if (!e->IsCData()) {
      EmitText(Writer, u"<");
      EmitText(Writer, e->Name());
    }
    for (const TXMLAttribute* a : e->FAttributes) {
      EmitText(Writer, u" ");
      EmitText(Writer, a->Name());
      EmitText(Writer, u"=\"");
      EmitEscaped(*this, Writer, a->Value());
      EmitText(Writer, u"\"");
    }
    if (e->FElements.empty()) {
      if (!e->WriteTextAndEndTag(Writer)) EmitText(Writer, u"/>");
      return;
    }
    EmitText(Writer, u">");
    stack.push_back({e, 0});
  };
  open(Element);
  while (!stack.empty()) {
    Frame& f = stack.back();
    TXMLElement* e = f.e;
    // Line breaks are added only where the element has no text, so that they do not mix with it.
    // An "a" holding an empty "b" gives "<a>", "<b/>" and "</a>" on three lines.
    bool bare = e->FText.Value().empty();
    if (f.next < e->FElements.size()) {
      // The index moves on before open runs, because open may push a frame and reallocate the
      // stack, leaving f dangling.
      TXMLElement* child = e->FElements[f.next++];
      if (bare) EmitText(Writer, kCrLf);
      open(child);
      continue;
    }
    stack.pop_back();
    if (bare) EmitText(Writer, kCrLf);
    // The element's own text follows all its children, whatever their number. For an empty text
    // this writes nothing.
    e->WriteText(Writer);
    EmitText(Writer, u"</");
    EmitText(Writer, e->Name());
    EmitText(Writer, u">");
  }
}

// Errors thrown by the sink arrive here through Write and become false plus FLastError. Output
// already passed on stays there. A document without a root element still succeeds.
bool TXMLUnicode::WriteDocument(TXMLTextWriter& Writer) {
  try {
    if (FWriteDocType) {
      EmitText(Writer, u"<?");
      EmitText(Writer, FDocType.dtType);
      EmitText(Writer, u" version=\"");
      EmitText(Writer, FDocType.dtVersion);
      EmitText(Writer, u"\" encoding=\"");
      EmitText(Writer, FDocType.dtEncoding);
      EmitText(Writer, u"\"?>");
      EmitText(Writer, kCrLf);
    }
    if (FRootElement) WriteNode(Writer, FRootElement);
    return true;
  } catch (const std::exception& e) {
    FLastError = win32::Utf8ToUtf16(e.what());
    return false;
  }
}

bool TXMLUnicode::SaveToStream(std::ostream& Stream) {
  // A mark belongs only at the very start. A stream that cannot tell its position returns -1 and
  // so gets none.
  bool atStart = Stream.tellp() == std::streampos(0);
  TXMLTextWriter writer(FForcedEncoding, [&Stream](const char* b, size_t n) {
    if (!Stream.write(b, static_cast<std::streamsize>(n)))
      throw std::runtime_error("Stream write error");
  });
  if (FWriteByteMarker && atStart) writer.WriteByteOrderMark();
  bool ok = WriteDocument(writer);
  try {
    // Sends the last partial block. This runs outside WriteDocument's handler, so it needs its
    // own.
    writer.Flush();
  } catch (const std::exception& e) {
    FLastError = win32::Utf8ToUtf16(e.what());
    return false;
  }
  return ok;
}

bool TXMLUnicode::SaveToFile(const std::string& FileName) {
  try {
    TFileStream file(FileName, fmCreate | fmShareExclusive);
    // Files are written as UTF-8 whatever FForcedEncoding says, unlike the stream and string
    // forms.
    TXMLTextWriter writer(TXMLEncoding::UTF8,
                          [&file](const char* b, size_t n) { file.WriteBuffer(b, n); });
    if (FWriteByteMarker) writer.WriteByteOrderMark();
    bool ok = WriteDocument(writer);
    writer.Flush();
    return ok;
  } catch (const std::exception& e) {
    FLastError = win32::Utf8ToUtf16(e.what());
    return false;
  }
}

bool TXMLUnicode::SaveToString(std::string& Value) {
  // As saving into a fresh memory stream, without the stream's extra copy.
  Value.clear();
  // Value receives raw bytes in FForcedEncoding, so it can hold zero bytes when that is UTF-16.
  TXMLTextWriter writer(FForcedEncoding, [&Value](const char* b, size_t n) { Value.append(b, n); });
  if (FWriteByteMarker) writer.WriteByteOrderMark();
  bool ok = WriteDocument(writer);
  writer.Flush();
  return ok;
}

bool TXMLUnicode::SaveToWideString(std::u16string& Value) {
  std::string bytes;
  bool ok = SaveToString(bytes);
  // Two bytes make one unit, low byte first: 3C 00 becomes "<". This relies on FForcedEncoding
  // being UTF16LE. A byte order mark stays in front as U+FEFF.
  Value.assign(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < Value.size(); ++i)
    Value[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  return ok;
}

}  // namespace tl
