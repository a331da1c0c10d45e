// Elements and attribute lists of the document tree.
#include <algorithm>
#include <stdexcept>

#include "tlXMLUnicode.h"

namespace tl {

namespace {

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
  for (int32_t i = 0; i < e.AttributeCount(); ++i) {
    const TXMLAttribute* a = e.Attributes().GetValue(i);
    s.Attributes.emplace_back(a->Name(), a->Value());
  }
  s.Children.reserve(e.Elements().size());
  for (const TXMLElement* c : e.Elements()) s.Children.push_back(TakeSnapshot(*c));
  return s;
}

}  // namespace

TXMLAttributes::~TXMLAttributes() {
  for (TXMLAttribute* a : FItems) FOwner->FreeAttribute(a);
}

TXMLAttribute* TXMLAttributes::Add(std::u16string Name, std::u16string Value) {
  TXMLAttribute* a = FOwner->NewAttribute(std::move(Name), std::move(Value));
  FItems.push_back(a);
  return a;
}

TXMLAttribute* TXMLAttributes::Find(std::u16string_view Name) const {
  for (TXMLAttribute* a : FItems)
    if (a->Name() == Name) return a;
  return nullptr;
}

void TXMLAttributes::Sort() {
  std::sort(FItems.begin(), FItems.end(), [](const TXMLAttribute* a, const TXMLAttribute* b) {
    return LocaleLess(a->Name(), b->Name());
  });
}

TXMLAttribute* TXMLAttributes::GetValue(int32_t Index) const {
  if (Index < 0 || static_cast<size_t>(Index) >= FItems.size())
    throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
  return FItems[static_cast<size_t>(Index)];
}

bool TXMLAttributes::Delete(TXMLAttribute* Attrib) {
  auto it = std::find(FItems.begin(), FItems.end(), Attrib);
  if (it == FItems.end()) return false;
  FItems.erase(it);
  FOwner->FreeAttribute(Attrib);
  return true;
}

TXMLElement::TXMLElement(TXMLUnicode* Owner, TXMLElement* Parent, std::u16string Name)
    : TXMLNamedObject(std::move(Name)), FParent(Parent), FAttributes(Owner), FOwner(Owner) {
  if (Parent) Parent->AddElement(this);
}

// Children are owned by the document's register, which frees each element
// once; an element never frees its children itself.
TXMLElement::~TXMLElement() = default;

void TXMLElement::AddElement(TXMLElement* Element) {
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
    if (c->FName == Name) return c;
    if (Recursive && !c->FElements.empty()) {
      if (TXMLElement* r = c->Find(Name, true)) return r;
    }
  }
  return nullptr;
}

int32_t TXMLElement::GetElementCountByName(std::u16string_view Name) const {
  int32_t n = 0;
  for (const TXMLElement* c : FElements)
    if (c->FName == Name) ++n;
  return n;
}

TXMLAttribute& TXMLElement::Attrib(std::u16string_view Name) {
  if (TXMLAttribute* a = FAttributes.Find(Name)) return *a;
  return FOwner->DummyAttrib();
}

TXMLAttribute* TXMLElement::AddAttribute(std::u16string Name, std::u16string Value) {
  return FAttributes.Add(std::move(Name), std::move(Value));
}

TXMLAttribute* TXMLElement::AddOrUpdateAttribute(std::u16string_view Name, std::u16string Value) {
  if (TXMLAttribute* a = FAttributes.Find(Name)) {
    a->SetValue(std::move(Value));
    return a;
  }
  return FAttributes.Add(std::u16string(Name), std::move(Value));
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
