// The push parser: one UTF-16 unit at a time, all state in the document.
// Runs of characters that cannot change the state are appended in one go;
// the result is the same as stepping through them one by one.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tlEntityCodec.h"
#include "tlXMLUnicode.h"

namespace tl {

namespace {

constexpr char16_t kCDataStart[] = u"![CDATA[";
constexpr int32_t kCDataStartLen = 8;
constexpr char16_t kCDataEnd[] = u"]]>";
constexpr int32_t kCDataEndLen = 3;
constexpr char16_t kCommentStart[] = u"!--";
constexpr int32_t kCommentStartLen = 3;
constexpr char16_t kCommentEnd[] = u"-->";
constexpr int32_t kCommentEndLen = 3;
constexpr char16_t kDocTypeStart[] = u"!DOCTYPE";
constexpr int32_t kDocTypeStartLen = 8;
constexpr char16_t kDocTypeEnd[] = u"]>";
constexpr int32_t kDocTypeEndLen = 2;

bool IsBlank(char16_t c) {
  return c == u'\t' || c == u'\n' || c == u'\r' || c == u' ';
}

std::u16string_view TrimControl(std::u16string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && s[a] <= u' ') ++a;
  while (b > a && s[b - 1] <= u' ') --b;
  return s.substr(a, b - a);
}

std::u16string Decoded(std::u16string_view s) {
  if (s.find(u'&') == std::u16string_view::npos) return std::u16string(s);
  return DecodeEntities(s);
}

// One character against an end marker. A mismatch gives back the part
// matched so far and is not compared with the marker's start again.
bool MarkerStep(std::u16string& data, const char16_t* marker, int32_t len, int32_t& counter,
                char16_t c) {
  if (c == marker[counter - 1]) {
    if (++counter > len) {
      counter = 1;
      return true;
    }
    return false;
  }
  if (counter > 1) {
    data.append(marker, static_cast<size_t>(counter - 1));
    counter = 1;
  }
  data.push_back(c);
  return false;
}

#if defined(__SSE2__)
// Eight units at a time: the position of the first unit equal to a or b.
size_t ScanTo2(const char16_t* p, size_t i, size_t n, char16_t a, char16_t b) {
  const __m128i va = _mm_set1_epi16(static_cast<short>(a));
  const __m128i vb = _mm_set1_epi16(static_cast<short>(b));
  while (i + 8 <= n) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v, va), _mm_cmpeq_epi16(v, vb)));
    if (mask) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2;
    i += 8;
  }
  while (i < n && p[i] != a && p[i] != b) ++i;
  return i;
}
#else
size_t ScanTo2(const char16_t* p, size_t i, size_t n, char16_t a, char16_t b) {
  while (i < n && p[i] != a && p[i] != b) ++i;
  return i;
}
#endif

size_t ScanTo(const char16_t* p, size_t i, size_t n, char16_t a) {
  return ScanTo2(p, i, n, a, a);
}

// Element text joins with its references decoded.
void AppendText(std::u16string& to, std::u16string_view text) {
  if (text.find(u'&') == std::u16string_view::npos)
    to.append(text);
  else
    to.append(DecodeEntities(text));
}

}  // namespace

void TXMLUnicode::LoadFromChar(char16_t c) {
  ParseRun(&c, 1);
}

void TXMLUnicode::LoadFromString(std::u16string_view Value) {
  ParseRun(Value.data(), Value.size());
}

void TXMLUnicode::ParseRun(const char16_t* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    // Skip ahead over characters that only join the buffer.
    size_t j = i;
    if (FInCData) {
      if (FCDataCounter == 1) j = ScanTo(p, i, n, u']');
    } else if (FInComment) {
      if (FCommentCounter == 1) j = ScanTo(p, i, n, u'-');
    } else if (FInDocTypeData) {
      if (FDocTypeCounter == 1) j = ScanTo(p, i, n, u']');
    } else if (FInQuote) {
      j = ScanTo(p, i, n, u'"');
    } else if (FInTag) {
      if (!FCheckForCData && !FCheckForComment && !FCheckForDocType)
        j = ScanTo2(p, i, n, u'>', u'"');
    } else if (!FInDocType) {
      j = ScanTo(p, i, n, u'<');
      if (j < n && FData.empty()) {
        // The whole text up to the next tag is here: it goes to the current
        // element as the buffer would have taken it there at the "<".
        if (FCurrentElement && j > i)
          AppendText(FCurrentElement->FText.FValue, std::u16string_view(p + i, j - i));
        i = j;
      }
    }
    if (j > i) {
      FData.append(p + i, j - i);
      i = j;
      if (i == n) break;
    }
    char16_t c = p[i++];

    if (FInCData) {
      if (MarkerStep(FData, kCDataEnd, kCDataEndLen, FCDataCounter, c)) EndCData();
      continue;
    }
    if (FInComment) {
      if (MarkerStep(FData, kCommentEnd, kCommentEndLen, FCommentCounter, c)) FInComment = false;
      continue;
    }
    if (FInDocTypeData) {
      if (MarkerStep(FData, kDocTypeEnd, kDocTypeEndLen, FDocTypeCounter, c)) {
        FInDocType = false;
        FInDocTypeData = false;
      }
      continue;
    }
    if (FInQuote) {
      FData.push_back(c);
      if (c == u'"') FInQuote = false;
      continue;
    }
    if (FInTag) {
      if (c == u'>') {
        FInTag = false;
        if (FData.empty()) continue;
        size_t f = 0, l = FData.size();
        while (f < FData.size() && IsBlank(FData[f])) ++f;
        while (l > 0 && IsBlank(FData[l - 1])) --l;
        char16_t first = f < FData.size() ? FData[f] : 0;
        char16_t last = l > 0 ? FData[l - 1] : 0;
        if (FInDocType && !FInDocTypeData) {
          FInDocType = false;
          FData.clear();
        } else if (first == u'/') {
          FData.clear();
          EndElement();
        } else if (last == u'/') {
          FData.resize(l - 1);
          OpenTag();
          EndElement();
        } else if (last == u'?') {
          FData.clear();
        } else {
          OpenTag();
        }
        continue;
      }
      FData.push_back(c);
      if (c == u'"') FInQuote = true;
      if (FCheckForCData) {
        if (c == kCDataStart[FCDataCounter - 1]) {
          if (++FCDataCounter > kCDataStartLen) {
            FInCData = true;
            FInTag = false;
            FCDataCounter = 1;
            FData.clear();
            continue;
          }
        } else {
          FCheckForCData = false;
        }
      }
      if (FCheckForComment) {
        if (c == kCommentStart[FCommentCounter - 1]) {
          if (++FCommentCounter > kCommentStartLen) {
            FInComment = true;
            FInTag = false;
            FCommentCounter = 1;
            FData.clear();
            continue;
          }
        } else {
          FCheckForComment = false;
        }
      }
      if (FCheckForDocType) {
        if (c == kDocTypeStart[FDocTypeCounter - 1]) {
          if (++FDocTypeCounter > kDocTypeStartLen) {
            FInDocType = true;
            FInTag = false;
            FDocTypeCounter = 1;
            FData.clear();
            continue;
          }
        } else {
          FCheckForDocType = false;
        }
      }
      continue;
    }
    // Text between tags.
    if (FInDocType) {
      if (c == u'[') {
        FInDocTypeData = true;
        FData.push_back(c);
        continue;
      }
      if (c == u'>') {
        FInDocType = false;
        FData.clear();
        continue;
      }
    }
    if (c == u'<') {
      FInTag = true;
      FlushTextToCurrent();
      FData.clear();
      FCheckForCData = FCheckForComment = FCheckForDocType = true;
      FCDataCounter = FCommentCounter = FDocTypeCounter = 1;
      continue;
    }
    FData.push_back(c);
  }
}

void TXMLUnicode::FlushTextToCurrent() {
  if (FCurrentElement && !FData.empty()) AppendText(FCurrentElement->FText.FValue, FData);
}

void TXMLUnicode::OpenTag() {
  size_t s = 0;
  while (s < FData.size() && FData[s] == u' ') ++s;
  size_t sp = FData.find(u' ', s);
  size_t nameEnd = sp == std::u16string::npos ? FData.size() : sp;
  if (nameEnd > s) {
    TXMLElement* e = NewElement(FCurrentElement, std::u16string_view(FData).substr(s, nameEnd - s));
    FCurrentElement = e;
    if (!FRootElement) FRootElement = e;
  }
  ParseAttributes(sp == std::u16string::npos ? FData.size() : sp + 1);
  ++FElementsOpen;
}

void TXMLUnicode::ParseAttributes(size_t From) {
  std::u16string_view t = TrimControl(std::u16string_view(FData).substr(From));
  if (t.empty()) {
    // The blanks stay and join the element's text at the next tag.
    FData.erase(0, From);
    return;
  }
  while (FCurrentElement && !t.empty()) {
    size_t q1 = t.find(u'"');
    size_t q2 = q1 == std::u16string_view::npos ? q1 : t.find(u'"', q1 + 1);
    size_t p = q2 == std::u16string_view::npos ? 0 : q2 + 1;
    if (p < 4) break;
    std::u16string_view pair = t.substr(0, p);
    t.remove_prefix(p);
    while (!pair.empty() && pair.front() == u' ') pair.remove_prefix(1);
    size_t eq = pair.find(u'=');
    std::u16string_view name = TrimControl(pair.substr(0, eq));
    if (name.empty()) continue;
    std::u16string value;
    if (eq != std::u16string_view::npos) {
      size_t a = pair.find(u'"', eq + 1);
      if (a != std::u16string_view::npos) {
        size_t b = pair.find(u'"', a + 1);
        value = Decoded(pair.substr(
            a + 1, b == std::u16string_view::npos ? std::u16string_view::npos : b - a - 1));
      }
    }
    FCurrentElement->AddAttribute(name, std::move(value));
  }
  FData.clear();
}

void TXMLUnicode::EndElement() {
  if (!FCurrentElement) throw EXMLParseError("closing tag without an open element");
  --FElementsOpen;
  FCurrentElement = FCurrentElement->FParent ? FCurrentElement->FParent : FRootElement;
  if (FElementsOpen == 0) FEOF = true;
  FData.clear();
}

void TXMLUnicode::EndCData() {
  TCDATAElement* e = NewCData(FCurrentElement);
  e->FText.FValue = Decoded(FData);
  FData.clear();
  FInCData = false;
}

void TXMLUnicode::LoadFromEncodedString(const std::string& Value) {
  std::u16string text;
  // A group starts at every fourth position before the last character.
  for (size_t i = 0; i + 1 < Value.size(); i += 4) {
    std::string group = Value.substr(i, 4);
    uint32_t v = 0;
    for (char ch : group) {
      int d;
      if (ch >= '0' && ch <= '9')
        d = ch - '0';
      else if (ch >= 'a' && ch <= 'f')
        d = ch - 'a' + 10;
      else if (ch >= 'A' && ch <= 'F')
        d = ch - 'A' + 10;
      else
        throw EXMLConvertError("'$" + group + "' is not a valid integer value");
      v = v * 16 + static_cast<uint32_t>(d);
    }
    text.push_back(static_cast<char16_t>(v));
  }
  LoadFromString(text);
}

}  // namespace tl
