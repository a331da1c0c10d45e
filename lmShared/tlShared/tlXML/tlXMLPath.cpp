// Lookup of elements by a path of child names, with indexes and conditions.
#include <string>
#include <vector>

#include "tlXMLParse.h"
#include "tlXMLPathTokens.h"
#include "tlXMLReaders.h"
#include "tlXMLUnicode.h"

namespace tl {

// Cuts Source at the first Delimiter: the part before it is returned, the part after it stays in
// Source. Without a delimiter the whole text is handed over and Source is left empty, which is
// what ends the callers' loops.
std::u16string ExtractTokenW(std::u16string& Source, char16_t Delimiter) {
  size_t p = Source.find(Delimiter);
  std::u16string token;
  if (p == std::u16string::npos) {
    token.swap(Source);
    return token;
  }
  token = Source.substr(0, p);
  Source.erase(0, p + 1);
  return token;
}

// Only spaces before the token go; spaces before the delimiter stay part of the token and so of
// the name looked up.
std::u16string ExtractTokenTrimmed(std::u16string& Source, char16_t Delimiter) {
  size_t s = 0;
  while (s < Source.size() && Source[s] == u' ') ++s;
  Source.erase(0, s);
  return ExtractTokenW(Source, Delimiter);
}

// Cuts a trailing "<n>" off Segment and returns n, or 1 when there is none. For "item<3>" lt is 4,
// the digits are the one unit at 5, and Segment becomes "item".
int32_t ExtractIndex(std::u16string& Segment) {
  // The shortest form is four units, as in "a<1>": a name must stand before the "<".
  if (Segment.size() <= 3 || Segment.back() != u'>') return 1;
  size_t lt = Segment.rfind(u'<', Segment.size() - 2);
  if (lt == std::u16string::npos || lt < 1) return 1;
  int32_t index = 0;
  if (!XMLTryStrToInt(std::u16string_view(Segment).substr(lt + 1, Segment.size() - lt - 2), index))
    index = 0;
  // The brackets go even when the number could not be read; the index is then 0, which
  // ByNameIndexed turns into nullptr.
  Segment.resize(lt);
  return index;
}

// Takes the first balanced "<...>" out of Text and returns its inside, nested groups included.
// Without a closing match Text stays as it was and the result is empty.
std::u16string ExtractGroup(std::u16string& Text) {
  size_t open = Text.find(u'<');
  if (open == std::u16string::npos) return {};
  int depth = 0;
  for (size_t i = open; i < Text.size(); ++i) {
    if (Text[i] == u'<') ++depth;
    if (Text[i] == u'>' && --depth == 0) {
      std::u16string group = Text.substr(open + 1, i - open - 1);
      Text.erase(open, i - open + 1);
      return group;
    }
  }
  return {};
}

namespace {

// The path without the backslashes at its ends.
std::u16string StripPath(std::u16string_view path) {
  size_t a = 0, b = path.size();
  while (a < b && path[a] == u'\\') ++a;
  while (b > a && path[b - 1] == u'\\') --b;
  return std::u16string(path.substr(a, b - a));
}

// An attribute named field decides alone, whatever the children hold. Otherwise a child of that
// name is compared, and a dotted field such as "a.b" goes on with "b" in child "a", whose answer
// then replaces the first one. The field is a copy because ExtractTokenW shortens it.
bool MatchesCondition(const TXMLElement& e, std::u16string field, const std::u16string& value) {
  if (const TXMLAttribute* a = e.Attributes().Find(field)) return a->Value() == value;
  if (e.Count() == 0) return false;
  bool result = false;
  if (const TXMLElement* c = e.ByName(field))
    result = XMLTextAsString(c->Text().Value(), u"") == value;
  if (field.find(u'.') == std::u16string::npos) return result;
  std::u16string head = ExtractTokenW(field, u'.');
  if (const TXMLElement* c = e.ByName(head)) return MatchesCondition(*c, field, value);
  return result;
}

}  // namespace

// Index counts from 1 among the children of that name.
TXMLElement* TXMLElement::ByNameIndexed(std::u16string_view Name, int32_t Index, bool Wrap) const {
  if (Index <= 0) return nullptr;
  int32_t n = 0;
  for (TXMLElement* c : FElements)
    if (c->Name() == Name && ++n == Index) return c;
  if (n == 0 || !Wrap) return nullptr;
  // The first pass has counted all n matches by now. With n = 3, Index 5 becomes 4 % 3 + 1 = 2.
  // The check for n == 0 above keeps the division valid.
  int32_t want = (Index - 1) % n + 1;
  for (TXMLElement* c : FElements)
    if (c->Name() == Name && --want == 0) return c;
  return nullptr;
}

// A child must meet all conditions to count. SearchIndex -1 takes the first such child, a positive
// one the child at that place.
TXMLElement* TXMLElement::ByNameSearch(std::u16string_view Name,
                                       const std::vector<std::u16string>& SearchFields,
                                       const std::vector<std::u16string>& SearchValues,
                                       int32_t SearchIndex) const {
  if (SearchFields.empty() || SearchFields.size() != SearchValues.size()) return nullptr;
  int32_t matches = 0;
  for (TXMLElement* c : FElements) {
    if (c->Name() != Name) continue;
    bool all = true;
    for (size_t i = 0; i < SearchFields.size() && all; ++i)
      all = MatchesCondition(*c, SearchFields[i], SearchValues[i]);
    if (!all) continue;
    ++matches;
    if (SearchIndex == -1 || matches == SearchIndex) return c;
  }
  return nullptr;
}

// The first segment names a child of the starting element, not that element itself. An empty path
// or an empty segment, as in "a\\\\b", finds nothing.
TXMLElement* TXMLUnicode::ByPath(std::u16string_view Path, TXMLElement* Element) const {
  TXMLElement* e = Element ? Element : FRootElement;
  std::u16string path = StripPath(Path);
  if (!e || path.empty()) return nullptr;
  while (!path.empty()) {
    std::u16string segment = ExtractTokenTrimmed(path, u'\\');
    if (segment.empty()) return nullptr;
    e = e->ByName(segment);
    if (!e) return nullptr;
  }
  return e;
}

TXMLElement* TXMLUnicode::SetPath(std::u16string_view Path) {
  // A failed lookup leaves no current element, so the previous position is lost.
  FCurrentElement = ByPath(Path, nullptr);
  return FCurrentElement;
}

TXMLElement* TXMLUnicode::ByPathIndexed(std::u16string_view Path, bool Wrap) const {
  TXMLElement* e = FRootElement;
  std::u16string path = StripPath(Path);
  if (!e || path.empty()) return nullptr;
  while (!path.empty()) {
    std::u16string segment = ExtractTokenTrimmed(path, u'\\');
    if (segment.empty()) return nullptr;
    // A "=" anywhere in the segment selects the search by conditions, where Wrap has no effect.
    if (segment.find(u'=') != std::u16string::npos) {
      // The outer group must come out first, as the index is nested in it: "item<a=1;b=2<3>>"
      // gives "item", then "a=1;b=2" and "3".
      std::u16string conditions = ExtractGroup(segment);
      std::u16string indexText = ExtractGroup(conditions);
      int32_t index = -1;
      if (indexText.empty() || !XMLTryStrToInt(indexText, index)) index = -1;
      std::vector<std::u16string> fields, values;
      while (true) {
        std::u16string pair = ExtractTokenW(conditions, u';');
        // An empty pair ends the list, so conditions after a doubled ";" are not read.
        if (pair.empty()) break;
        // Only the first "=" splits, so a value may contain more of them.
        fields.push_back(ExtractTokenW(pair, u'='));
        values.push_back(pair);
      }
      e = e->ByNameSearch(segment, fields, values, index);
    } else {
      int32_t index = ExtractIndex(segment);
      e = e->ByNameIndexed(segment, index, Wrap);
    }
    if (!e) return nullptr;
  }
  return e;
}

TXMLElement* TXMLUnicode::SetPathIndexed(std::u16string_view Path, bool Wrap) {
  FCurrentElement = ByPathIndexed(Path, Wrap);
  return FCurrentElement;
}

int32_t TXMLUnicode::GetElementCountByPath(std::u16string_view Path) const {
  TXMLElement* e = FRootElement;
  std::u16string path = StripPath(Path);
  if (!e || path.empty()) return 0;
  TXMLElement* parent = nullptr;
  std::u16string last;
  bool first = true;
  while (!path.empty()) {
    std::u16string segment = ExtractTokenTrimmed(path, u'\\');
    // The index is cut off and dropped: the descent goes by name alone.
    if (!first) ExtractIndex(segment);
    first = false;
    if (segment.empty()) return 0;
    parent = e;
    e = e->ByName(segment);
    if (!e) return 0;
    last = segment;
  }
  // The path was not empty, so the loop ran and parent is set. It is the element in which the last
  // name was found, and its children of that name are counted.
  return parent->GetElementCountByName(last);
}

}  // namespace tl
