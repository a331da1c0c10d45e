// The push parser: one UTF-16 unit at a time, all state in the document.
// Runs of characters that cannot change the state are appended in one go;
// the result is the same as stepping through them one by one.
#include <algorithm>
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
constexpr char16_t kSubsetCommentStart[] = u"<!--";
constexpr int32_t kSubsetCommentStartLen = 4;
// How much of the subset's end ("]", blanks, ">") DocTypeCounter has seen.
constexpr int32_t kSubsetEndNone = 1;
constexpr int32_t kSubsetEndBracket = 2;
constexpr int32_t kSubsetEndBlanks = 3;
// The dashes before the ">" that ends a comment.
constexpr int32_t kCommentEndDashes = 2;

// Follows one opening sequence ("![CDATA[", "!--", "!DOCTYPE") through the
// characters of a tag: true when c completes it (the counter starts over);
// a character that does not match ends the check for this tag.
bool OpeningCompleted(bool& checking, int32_t& counter, const char16_t* sequence, int32_t length,
                      char16_t c) {
  if (!checking) return false;
  if (c != sequence[counter - 1]) {
    checking = false;
    return false;
  }
  if (++counter <= length) return false;
  counter = 1;
  return true;
}

bool IsBlank(char16_t c) {
  return c == u'\t' || c == u'\n' || c == u'\r' || c == u' ';
}

std::u16string_view TrimControl(std::u16string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && s[a] <= u' ') ++a;
  while (b > a && s[b - 1] <= u' ') --b;
  return s.substr(a, b - a);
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

// The position of the first unit at or after i that equals one of Units (n
// when there is none), eight units at a time where SSE2 is there.
template <typename... Units>
size_t ScanTo(const char16_t* p, size_t i, size_t n, Units... units) {
#if defined(__SSE2__)
  while (i + 8 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i eq = (... | _mm_cmpeq_epi16(v, _mm_set1_epi16(static_cast<short>(units))));
    const int mask = _mm_movemask_epi8(eq);
    if (mask) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2;
    i += 8;
  }
#endif
  while (i < n && ((p[i] != units) && ...)) ++i;
  return i;
}

// Whether the last character before a quote, blanks aside, is "=": only
// there does an apostrophe open a value. Before holds the tag up to the
// quote, outside any value (a closed value ends in its quote).
bool AfterEquals(std::u16string_view before) {
  size_t k = before.size();
  while (k > 0 && IsBlank(before[k - 1])) --k;
  return k > 0 && before[k - 1] == u'=';
}

// Whether the quote c opens an attribute value: a double quote anywhere in
// a tag, an apostrophe only where a value starts. Elsewhere (a processing
// instruction's text, a name) an apostrophe is a character.
bool OpensValue(std::u16string_view before, char16_t c) {
  return c == u'"' || (c == u'\'' && AfterEquals(before));
}

// The quote that opens the first value in t, or t.size().
size_t FindValueStart(std::u16string_view t) {
  for (size_t q = 0;; ++q) {
    q = ScanTo(t.data(), q, t.size(), u'"', u'\'');
    if (q >= t.size() || OpensValue(t.substr(0, q), t[q])) return q;
  }
}

void EnterSubsetPart(TXMLParserState& s, TXMLSubsetPart Part) {
  s.SubsetPart = Part;
  s.SubsetOpening = 0;
  s.SubsetClosing = 0;
}

// One unit of a document type's internal subset: true when it is the ">"
// that ends the subset. The end ("]", blanks, ">") counts in the subset's
// markup only: a quoted literal, a comment or a processing instruction is
// passed over whole, so that an end marker inside it is its text.
bool SubsetEnds(TXMLParserState& s, char16_t c) {
  switch (s.SubsetPart) {
    case TXMLSubsetPart::Literal:
      if (c == s.SubsetQuote) EnterSubsetPart(s, TXMLSubsetPart::Markup);
      return false;
    case TXMLSubsetPart::Comment:  // up to "-->"
      if (c == u'>' && s.SubsetClosing == kCommentEndDashes)
        EnterSubsetPart(s, TXMLSubsetPart::Markup);
      else
        s.SubsetClosing = c == u'-' ? std::min(s.SubsetClosing + 1, kCommentEndDashes) : 0;
      return false;
    case TXMLSubsetPart::Instruction:  // up to "?>"
      if (c == u'>' && s.SubsetClosing == 1)
        EnterSubsetPart(s, TXMLSubsetPart::Markup);
      else
        s.SubsetClosing = c == u'?' ? 1 : 0;
      return false;
    case TXMLSubsetPart::Markup:
      break;
  }
  if (c == u'>' && s.DocTypeCounter != kSubsetEndNone) {
    s.DocTypeCounter = kSubsetEndNone;
    return true;
  }
  // A "]" right after the "]" breaks the match and goes on as content, as
  // in the other markers; one after the "]" and blanks starts it again.
  if (c == u']')
    s.DocTypeCounter = s.DocTypeCounter == kSubsetEndBracket ? kSubsetEndNone : kSubsetEndBracket;
  else if (IsBlank(c) && s.DocTypeCounter != kSubsetEndNone)
    s.DocTypeCounter = kSubsetEndBlanks;
  else
    s.DocTypeCounter = kSubsetEndNone;
  if (s.SubsetOpening > 0) {
    if (c == kSubsetCommentStart[s.SubsetOpening]) {
      if (++s.SubsetOpening == kSubsetCommentStartLen) EnterSubsetPart(s, TXMLSubsetPart::Comment);
      return false;
    }
    const bool instruction = s.SubsetOpening == 1 && c == u'?';
    s.SubsetOpening = 0;
    if (instruction) {
      EnterSubsetPart(s, TXMLSubsetPart::Instruction);
      return false;
    }
  }
  if (c == u'<') {
    s.SubsetOpening = 1;
  } else if (c == u'"' || c == u'\'') {
    EnterSubsetPart(s, TXMLSubsetPart::Literal);
    s.SubsetQuote = c;
  }
  return false;
}

// Where the subset's units from i on can first change what SubsetEnds
// keeps: the units before it only join the buffer.
size_t SubsetRunEnd(const TXMLParserState& s, const char16_t* p, size_t i, size_t n) {
  switch (s.SubsetPart) {
    case TXMLSubsetPart::Literal:
      return ScanTo(p, i, n, s.SubsetQuote);
    case TXMLSubsetPart::Comment:
      return s.SubsetClosing == 0 ? ScanTo(p, i, n, u'-') : i;
    case TXMLSubsetPart::Instruction:
      return s.SubsetClosing == 0 ? ScanTo(p, i, n, u'?') : i;
    case TXMLSubsetPart::Markup:
      break;
  }
  if (s.DocTypeCounter != kSubsetEndNone || s.SubsetOpening != 0) return i;
  return ScanTo(p, i, n, u']', u'<', u'"', u'\'');
}

// Room of a text's run when a second piece joins it.
constexpr size_t kFirstJoinedUnits = 32;

bool HasRef(std::u16string_view s) {
  return ScanTo(s.data(), 0, s.size(), u'&') < s.size();
}

}  // namespace

void TXMLUnicode::LoadFromChar(char16_t c) {
  ParseRun(&c, 1, false);
}

void TXMLUnicode::LoadFromString(std::u16string_view Value) {
  ParseRun(Value.data(), Value.size(), false);
}

// Element text joins with its references decoded. The first piece is kept
// as a run of the arena; further pieces (the blanks between children) grow
// the text in the arena, doubling its room, so that joining costs no heap
// call. A text that is already a string of its own stays one.
void TXMLUnicode::AddParsedText(TXMLText& Text, std::u16string_view Piece, bool Stable, bool Ref) {
  if (Piece.empty()) return;
  std::u16string decoded;
  if (Ref) {
    decoded = DecodeEntities(Piece);
    Piece = decoded;
    Stable = false;
  }
  TXMLStoredText& t = Text.FValue;
  if (t.Empty()) {
    t.Refer(Keep(Piece, Stable));
    return;
  }
  size_t len = t.FRefLen + Piece.size();
  if (!t.FRef || len > TXMLStoredText::kMaxRefUnits) {
    t.Mutable().append(Piece);
    return;
  }
  if (len > t.FRefCap) {
    size_t cap = std::max<size_t>(2 * len, kFirstJoinedUnits);
    char16_t* run = ArenaTake(cap);
    std::memcpy(run, t.FRef, t.FRefLen * sizeof(char16_t));
    t.FRef = run;
    t.FRefCap = static_cast<uint32_t>(std::min<size_t>(cap, TXMLStoredText::kMaxRefUnits));
  }
  std::memcpy(const_cast<char16_t*>(t.FRef) + t.FRefLen, Piece.data(),
              Piece.size() * sizeof(char16_t));
  t.FRefLen = static_cast<uint32_t>(len);
}

void TXMLUnicode::ParseRun(const char16_t* p, size_t n, bool Stable) {
  size_t i = 0;
  while (i < n) {
    // Skip ahead over characters that only join the buffer.
    size_t j = i;
    if (FParser.InCData) {
      if (FParser.CDataCounter == 1) j = ScanTo(p, i, n, u']');
    } else if (FParser.InComment) {
      // A comment's content is not kept: skip it without collecting.
      if (FParser.CommentCounter == 1) i = ScanTo(p, i, n, u'-');
      if (i == n) break;
    } else if (FParser.InDocTypeData) {
      j = SubsetRunEnd(FParser, p, i, n);
    } else if (FParser.InQuote) {
      j = ScanTo(p, i, n, FParser.Quote);
    } else if (FParser.InTag) {
      if (FParser.InInstruction)
        j = ScanTo(p, i, n, u'>');
      else if (!FParser.CheckForCData && !FParser.CheckForComment && !FParser.CheckForDocType)
        j = ScanTo(p, i, n, u'>', u'"', u'\'');
    } else if (!FParser.InDocType) {
      // The scan for the tag also notes a reference on the way.
      j = ScanTo(p, i, n, u'<', u'&');
      bool ref = j < n && p[j] == u'&';
      if (ref) j = ScanTo(p, j + 1, n, u'<');
      if (j < n && FData.empty()) {
        // The whole text up to the next tag is here: it goes to the current
        // element as the buffer would have taken it there at the "<".
        if (FCurrentElement && j > i)
          AddParsedText(FCurrentElement->FText, std::u16string_view(p + i, j - i), Stable, ref);
        i = j;
      }
    }
    if (j > i) {
      FData.append(p + i, j - i);
      i = j;
      if (i == n) break;
    }
    char16_t c = p[i++];

    if (FParser.InCData) {
      if (MarkerStep(FData, kCDataEnd, kCDataEndLen, FParser.CDataCounter, c)) EndCData();
      continue;
    }
    if (FParser.InComment) {
      if (MarkerStep(FData, kCommentEnd, kCommentEndLen, FParser.CommentCounter, c)) {
        FParser.InComment = false;
        FData.clear();
      }
      continue;
    }
    if (FParser.InDocTypeData) {
      if (SubsetEnds(FParser, c)) {
        FParser.InDocType = false;
        FParser.InDocTypeData = false;
        const size_t bracket = FData.rfind(u']');
        if (bracket != std::u16string::npos) FData.erase(bracket);
        continue;
      }
      FData.push_back(c);
      continue;
    }
    if (FParser.InQuote) {
      FData.push_back(c);
      if (c == FParser.Quote) FParser.InQuote = false;
      continue;
    }
    if (FParser.InTag) {
      // FData holds the tag so far: the instruction's "?" is its first unit.
      if (c == u'>' && (!FParser.InInstruction || FData.back() == u'?')) {
        // TagEnd may leave blanks in the buffer, so it reads a copy.
        FTagScratch.swap(FData);
        FData.clear();
        TagEnd(FTagScratch, false);
        continue;
      }
      if (FData.empty() && c == u'?') FParser.InInstruction = true;
      const bool opens = !FParser.InInstruction && OpensValue(FData, c);
      FData.push_back(c);
      if (opens) {
        FParser.InQuote = true;
        FParser.Quote = c;
      }
      // A tag that opens a CDATA section, a comment or a document type ends
      // as a tag there: what follows is that section's text.
      bool* opened = nullptr;
      if (OpeningCompleted(FParser.CheckForCData, FParser.CDataCounter, kCDataStart, kCDataStartLen,
                           c))
        opened = &FParser.InCData;
      else if (OpeningCompleted(FParser.CheckForComment, FParser.CommentCounter, kCommentStart,
                                kCommentStartLen, c))
        opened = &FParser.InComment;
      else if (OpeningCompleted(FParser.CheckForDocType, FParser.DocTypeCounter, kDocTypeStart,
                                kDocTypeStartLen, c))
        opened = &FParser.InDocType;
      if (opened) {
        *opened = true;
        FParser.InTag = false;
        FData.clear();
      }
      continue;
    }
    // Text between tags.
    if (FParser.InDocType) {
      if (c == u'[') {
        FParser.InDocTypeData = true;
        FParser.DocTypeCounter = kSubsetEndNone;
        EnterSubsetPart(FParser, TXMLSubsetPart::Markup);
        FData.push_back(c);
        continue;
      }
      if (c == u'>') {
        FParser.InDocType = false;
        FData.clear();
        continue;
      }
      // A system or public identifier is passed over whole: a "[" or ">"
      // in it is its text.
      if (c == u'"' || c == u'\'') {
        FParser.InQuote = true;
        FParser.Quote = c;
        FData.push_back(c);
        continue;
      }
    }
    if (c == u'<') {
      FParser.TagStart = FParser.RunStart + static_cast<int64_t>(i - 1);
      FlushTextToCurrent();
      FData.clear();
      if (!FParser.InDocType && i < n && p[i] != kCDataStart[0]) {
        // No marker starts here (all begin with "!"): when the tag's ">"
        // is in this run, take the tag in one piece.
        size_t k = i;
        if (p[i] == u'?') {
          // An instruction ends at "?>" alone: a ">" or quote in it is text.
          // Its own "?" may end it, as before.
          for (k = i + 1;; ++k) {
            k = ScanTo(p, k, n, u'>');
            if (k >= n || p[k - 1] == u'?') break;
          }
        } else {
          for (;;) {
            k = ScanTo(p, k, n, u'>', u'"', u'\'');
            if (k >= n || p[k] == u'>') break;
            if (!OpensValue(std::u16string_view(p + i, k - i), p[k])) {
              ++k;
              continue;
            }
            k = ScanTo(p, k + 1, n, p[k]);
            if (k >= n) break;
            ++k;
          }
        }
        if (k < n) {
          TagEnd(std::u16string_view(p + i, k - i), Stable);
          i = k + 1;
          continue;
        }
      }
      FParser.InTag = true;
      FParser.InInstruction = false;
      FParser.CheckForCData = FParser.CheckForComment = FParser.CheckForDocType = true;
      FParser.CDataCounter = FParser.CommentCounter = FParser.DocTypeCounter = 1;
      continue;
    }
    FData.push_back(c);
  }
  FParser.RunStart += static_cast<int64_t>(n);
}

void TXMLUnicode::TagEnd(std::u16string_view Tag, bool Stable) {
  FParser.InTag = false;
  FParser.InInstruction = false;
  if (Tag.empty()) return;
  size_t f = 0, l = Tag.size();
  while (f < Tag.size() && IsBlank(Tag[f])) ++f;
  while (l > 0 && IsBlank(Tag[l - 1])) --l;
  char16_t first = f < Tag.size() ? Tag[f] : 0;
  char16_t last = l > 0 ? Tag[l - 1] : 0;
  if (FParser.InDocType && !FParser.InDocTypeData) {
    FParser.InDocType = false;
    FData.clear();
  } else if (first == u'/') {
    FData.clear();
    EndElement();
  } else if (last == u'/') {
    OpenTag(Tag.substr(0, l - 1), Stable);
    EndElement();
  } else if (last == u'?') {
    FData.clear();
  } else {
    OpenTag(Tag, Stable);
  }
}

void TXMLUnicode::FlushTextToCurrent() {
  if (FCurrentElement && !FData.empty())
    AddParsedText(FCurrentElement->FText, FData, false, HasRef(FData));
}

void TXMLUnicode::OpenTag(std::u16string_view Tag, bool Stable) {
  size_t s = 0;
  while (s < Tag.size() && IsBlank(Tag[s])) ++s;
  // The name ends at any blank: tags are often broken over lines.
  size_t sp = s;
  while (sp < Tag.size() && !IsBlank(Tag[sp])) ++sp;
  if (sp == Tag.size()) sp = std::u16string_view::npos;
  size_t nameEnd = sp == std::u16string_view::npos ? Tag.size() : sp;
  if (nameEnd > s) {
    TXMLElement* e = NewElement(FCurrentElement, Tag.substr(s, nameEnd - s));
    FCurrentElement = e;
    if (!FRootElement) FRootElement = e;
  }
  ParseAttributes(Tag, sp == std::u16string_view::npos ? Tag.size() : sp + 1, Stable);
  ++FElementsOpen;
}

void TXMLUnicode::ParseAttributes(std::u16string_view Tag, size_t From, bool Stable) {
  std::u16string_view rest = Tag.substr(From);
  std::u16string_view t = TrimControl(rest);
  if (t.empty()) {
    // The blanks stay and join the element's text at the next tag.
    FData.assign(rest);
    return;
  }
  while (FCurrentElement && !t.empty()) {
    const size_t npos = std::u16string_view::npos;
    // A value runs from the quote that opens it to the next of its kind.
    size_t q1 = FindValueStart(t);
    const char16_t quote = q1 < t.size() ? t[q1] : u'"';
    bool ref = false;
    size_t q2 = q1 < t.size() ? ScanTo(t.data(), q1 + 1, t.size(), quote, u'&') : t.size();
    if (q2 < t.size() && t[q2] == u'&') {
      ref = true;
      q2 = ScanTo(t.data(), q2 + 1, t.size(), quote);
    }
    size_t p = q2 < t.size() ? q2 + 1 : 0;
    if (p < 4) break;
    std::u16string_view pair = t.substr(0, p);
    t.remove_prefix(p);
    size_t lead = 0;
    while (IsBlank(pair[lead])) ++lead;  // stops at the quote at q1 at the latest
    pair.remove_prefix(lead);
    q1 -= lead;
    q2 -= lead;
    std::u16string_view name;
    std::u16string_view value;
    size_t eq = pair.substr(0, q1).find(u'=');
    if (eq != npos) {
      // name="value": the value lies between the two quotes already found.
      name = TrimControl(pair.substr(0, eq));
      value = pair.substr(q1 + 1, q2 - q1 - 1);
    } else {
      eq = pair.find(u'=');
      name = TrimControl(pair.substr(0, eq));
      if (eq != npos) {
        size_t a = pair.find(quote, eq + 1);
        if (a != npos) {
          size_t b = pair.find(quote, a + 1);
          value = pair.substr(a + 1, b == npos ? npos : b - a - 1);
        }
      }
      ref = HasRef(value);
    }
    if (name.empty()) continue;
    if (ref)
      value = Keep(DecodeEntities(value), false);
    else
      value = Keep(value, Stable);
    FCurrentElement->FAttributes.AddParsed(name, value);
  }
  FData.clear();
}

void TXMLUnicode::EndElement() {
  if (!FCurrentElement)
    throw EXMLParseError(TXMLLoadResult{TXMLLoadStatus::UnopenedClosing}.Reason(),
                         FParser.TagStart);
  --FElementsOpen;
  FCurrentElement = FCurrentElement->FParent ? FCurrentElement->FParent : FRootElement;
  if (FElementsOpen == 0) FEOF = true;
  FData.clear();
}

void TXMLUnicode::EndCData() {
  TCDATAElement* e = NewCData(FCurrentElement);
  if (HasRef(FData))
    e->FText.FValue.Set(DecodeEntities(FData));
  else
    e->FText.FValue.Set(std::u16string_view(FData));
  FData.clear();
  FParser.InCData = false;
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
