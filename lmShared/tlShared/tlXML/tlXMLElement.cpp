// Elements and attribute lists of the document tree.
#include <algorithm>
#include <stdexcept>

#include "tlXMLUnicode.h"

namespace tl {

namespace {

// Child lists start with room for a few entries rather than growing one by one.
constexpr size_t kFirstCapacity = 4;

// Stand-in for the locale's word sort: letters compare without case first,
// and on a tie the small letter sorts before the capital.
char16_t FoldCase(char16_t c) {
  if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
    return static_cast<char16_t>(c + 32);
  return c;
}

bool IsUpper(char16_t c) {
  return FoldCase(c) != c;
}

bool LocaleLess(const std::u16string& a, const std::u16string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t fa = FoldCase(a[i]), fb = FoldCase(b[i]);
    if (fa != fb) return fa < fb;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return !IsUpper(a[i]) && IsUpper(b[i]);
  }
  return false;
}

// A detached copy of a subtree, so that Merge reads a source that its own
// additions cannot change.
struct Snapshot {
  std::u16string Name;
  std::u16string Text;
  std::vector<std::pair<std::u16string, std::u16string>> Attributes;
  std::vector<Snapshot> Children;
};

Snapshot TakeSnapshot(const TXMLElement& e) {
  Snapshot s;
  s.Name = e.Name();
  s.Text = e.Text().Value();
  for (const TXMLAttribute* a : e.Attributes()) s.Attributes.emplace_back(a->Name(), a->Value());
  s.Children.reserve(e.Elements().size());
  for (const TXMLElement* c : e.Elements()) s.Children.push_back(TakeSnapshot(*c));
  return s;
}

}  // namespace

TXMLAttributes::~TXMLAttributes() {
  for (TXMLAttribute* a = FFirst; a;) {
    TXMLAttribute* next = a->FNext;
    FOwner->FreeAttribute(a);
    a = next;
  }
}

TXMLAttribute* TXMLAttributes::Add(std::u16string_view Name, std::u16string Value) {
  TXMLAttribute* a = FOwner->NewAttribute(Name, std::move(Value));
  (FLast ? FLast->FNext : FFirst) = a;
  FLast = a;
  ++FCount;
  return a;
}

TXMLAttribute* TXMLAttributes::Find(std::u16string_view Name) const {
  for (TXMLAttribute* a = FFirst; a; a = a->FNext)
    if (a->Name() == Name) return a;
  return nullptr;
}

void TXMLAttributes::Sort() {
  std::vector<TXMLAttribute*> items;
  items.reserve(static_cast<size_t>(FCount));
  for (TXMLAttribute* a : *this) items.push_back(a);
  std::sort(items.begin(), items.end(), [](const TXMLAttribute* a, const TXMLAttribute* b) {
    return LocaleLess(a->Name(), b->Name());
  });
  FFirst = FLast = nullptr;
  for (TXMLAttribute* a : items) {
    a->FNext = nullptr;
    (FLast ? FLast->FNext : FFirst) = a;
    FLast = a;
  }
}

TXMLAttribute* TXMLAttributes::GetValue(int32_t Index) const {
  if (Index < 0 || Index >= FCount)
    throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
  TXMLAttribute* a = FFirst;
  while (Index-- > 0) a = a->FNext;
  return a;
}

bool TXMLAttributes::Delete(TXMLAttribute* Attrib) {
  TXMLAttribute* prev = nullptr;
  for (TXMLAttribute* a = FFirst; a; prev = a, a = a->FNext) {
    if (a != Attrib) continue;
    (prev ? prev->FNext : FFirst) = a->FNext;
    if (FLast == a) FLast = prev;
    --FCount;
    FOwner->FreeAttribute(a);
    return true;
  }
  return false;
}

TXMLElement::TXMLElement(TXMLUnicode* Owner, TXMLElement* Parent, std::u16string Name)
    : TXMLNamedObject(std::move(Name)), FParent(Parent), FAttributes(Owner), FOwner(Owner) {
  if (Parent) Parent->AddElement(this);
}

TXMLElement::TXMLElement(TXMLUnicode* Owner, TXMLElement* Parent, const std::u16string* SharedName)
    : TXMLNamedObject(SharedName), FParent(Parent), FAttributes(Owner), FOwner(Owner) {
  if (Parent) Parent->AddElement(this);
}

// Children are owned by the document's register, which frees each element
// once; an element never frees its children itself.
TXMLElement::~TXMLElement() = default;

void TXMLElement::AddElement(TXMLElement* Element) {
  if (FElements.empty()) FElements.reserve(kFirstCapacity);
  FElements.push_back(Element);
  Element->FIndex = static_cast<int32_t>(FElements.size() - 1);
}

void TXMLElement::RemoveElement(TXMLElement* Element) {
  int32_t i = IndexOf(Element);
  if (i < 0) return;
  FElements.erase(FElements.begin() + i);
  for (size_t k = static_cast<size_t>(i); k < FElements.size(); ++k)
    FElements[k]->FIndex = static_cast<int32_t>(k);
}

int32_t TXMLElement::IndexOf(const TXMLElement* Element) const {
  for (size_t i = 0; i < FElements.size(); ++i)
    if (FElements[i] == Element) return static_cast<int32_t>(i);
  return -1;
}

TXMLElement* TXMLElement::GetElement(int32_t Index) const {
  if (Index < 0 || static_cast<size_t>(Index) >= FElements.size())
    throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
  return FElements[static_cast<size_t>(Index)];
}

TXMLElement* TXMLElement::Find(std::u16string_view Name, bool Recursive) const {
  for (TXMLElement* c : FElements) {
    if (c->Name() == Name) return c;
    if (Recursive && !c->FElements.empty()) {
      if (TXMLElement* r = c->Find(Name, true)) return r;
    }
  }
  return nullptr;
}

int32_t TXMLElement::GetElementCountByName(std::u16string_view Name) const {
  int32_t n = 0;
  for (const TXMLElement* c : FElements)
    if (c->Name() == Name) ++n;
  return n;
}

TXMLAttribute& TXMLElement::Attrib(std::u16string_view Name) {
  if (TXMLAttribute* a = FAttributes.Find(Name)) return *a;
  return FOwner->DummyAttrib();
}

TXMLAttribute* TXMLElement::AddAttribute(std::u16string_view Name, std::u16string Value) {
  return FAttributes.Add(Name, std::move(Value));
}

TXMLAttribute* TXMLElement::AddOrUpdateAttribute(std::u16string_view Name, std::u16string Value) {
  if (TXMLAttribute* a = FAttributes.Find(Name)) {
    a->SetValue(std::move(Value));
    return a;
  }
  return FAttributes.Add(Name, std::move(Value));
}

void TXMLElement::DeleteAttributeByName(std::u16string_view Name) {
  if (TXMLAttribute* a = FAttributes.Find(Name)) FAttributes.Delete(a);
}

namespace {

void MergeSnapshot(TXMLUnicode& doc, TXMLElement* target, const Snapshot& source,
                   bool mergeAttributes) {
  if (mergeAttributes)
    for (const auto& a : source.Attributes) target->AddAttribute(a.first, a.second);
  for (const Snapshot& child : source.Children) {
    TXMLElement* e = doc.NewChild(target, child.Name, child.Text);
    MergeSnapshot(doc, e, child, mergeAttributes);
  }
}

}  // namespace

void TXMLElement::Merge(const TXMLElement* Source, bool MergeAttributes) {
  if (!Source) return;
  Snapshot s = TakeSnapshot(*Source);
  MergeSnapshot(*FOwner, this, s, MergeAttributes);
}

void TXMLElement::ClearBeforeDestroy() {
  while (!FElements.empty()) FOwner->DeleteElement(FElements.back());
}

TCDATAElement::TCDATAElement(TXMLUnicode* Owner, TXMLElement* Parent)
    : TXMLElement(Owner, Parent, u"#CDATA") {}

}  // namespace tl
