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

// A detached copy of a subtree in document order, so that Merge reads a
// source that its own additions cannot change. Flat, with each node's parent
// as an index, so that neither taking nor freeing it recurses.
struct SnapshotNode {
  size_t Parent;
  std::u16string Name;
  std::u16string Text;
  std::vector<std::pair<std::u16string, std::u16string>> Attributes;
};

std::vector<SnapshotNode> TakeSnapshot(const TXMLElement& root) {
  std::vector<SnapshotNode> nodes;
  std::vector<std::pair<const TXMLElement*, size_t>> stack{{&root, 0}};
  while (!stack.empty()) {
    auto [e, parent] = stack.back();
    stack.pop_back();
    SnapshotNode n{parent, e->Name(), e->Text().Value(), {}};
    for (const TXMLAttribute* a : e->Attributes()) n.Attributes.emplace_back(a->Name(), a->Value());
    const size_t self = nodes.size();
    nodes.push_back(std::move(n));
    for (auto it = e->Elements().rbegin(); it != e->Elements().rend(); ++it)
      stack.push_back({*it, self});
  }
  return nodes;
}

}  // namespace

TXMLAttributes::~TXMLAttributes() {
  for (TXMLAttribute* a = FFirst; a;) {
    TXMLAttribute* next = a->FNext;
    FOwner->FreeAttribute(a);
    a = next;
  }
}

void TXMLAttributes::Append(TXMLAttribute* Attrib) {
  (FLast ? FLast->FNext : FFirst) = Attrib;
  FLast = Attrib;
  ++FCount;
  if (FTable) FTable->push_back(Attrib);
}

TXMLAttribute* TXMLAttributes::Add(std::u16string_view Name, std::u16string Value) {
  TXMLAttribute* a = FOwner->NewAttribute(Name, std::move(Value));
  Append(a);
  return a;
}

TXMLAttribute* TXMLAttributes::AddParsed(std::u16string_view Name, std::u16string_view ArenaValue) {
  TXMLAttribute* a = FOwner->NewParsedAttribute(Name, ArenaValue);
  Append(a);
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
  FTable.reset();
  for (TXMLAttribute* a : items) {
    a->FNext = nullptr;
    (FLast ? FLast->FNext : FFirst) = a;
    FLast = a;
  }
}

TXMLAttribute* TXMLAttributes::GetValue(int32_t Index) const {
  if (Index < 0 || Index >= FCount)
    throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
  if (!FTable) {
    FTable = std::make_unique<std::vector<TXMLAttribute*>>();
    FTable->reserve(static_cast<size_t>(FCount));
    for (TXMLAttribute* a = FFirst; a; a = a->FNext) FTable->push_back(a);
  }
  return (*FTable)[static_cast<size_t>(Index)];
}

bool TXMLAttributes::Delete(TXMLAttribute* Attrib) {
  TXMLAttribute* prev = nullptr;
  for (TXMLAttribute* a = FFirst; a; prev = a, a = a->FNext) {
    if (a != Attrib) continue;
    (prev ? prev->FNext : FFirst) = a->FNext;
    if (FLast == a) FLast = prev;
    --FCount;
    FTable.reset();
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
  if (!Recursive) {
    for (TXMLElement* c : FElements)
      if (c->Name() == Name) return c;
    return nullptr;
  }
  // Depth first in document order with a stack of its own, so that a deep
  // tree cannot exhaust the thread's stack: a child that does not match is
  // searched before its next sibling.
  std::vector<std::pair<const TXMLElement*, size_t>> stack{{this, 0}};
  while (!stack.empty()) {
    auto& [e, next] = stack.back();
    if (next == e->FElements.size()) {
      stack.pop_back();
      continue;
    }
    TXMLElement* c = e->FElements[next++];
    if (c->Name() == Name) return c;
    if (!c->FElements.empty()) stack.push_back({c, 0});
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

void TXMLElement::Merge(const TXMLElement* Source, bool MergeAttributes) {
  if (!Source) return;
  std::vector<SnapshotNode> nodes = TakeSnapshot(*Source);
  // Document order creates and registers the copies in the order a
  // recursive copy would.
  std::vector<TXMLElement*> made(nodes.size());
  made[0] = this;
  for (size_t i = 0; i < nodes.size(); ++i) {
    SnapshotNode& n = nodes[i];
    if (i > 0) made[i] = FOwner->NewChild(made[n.Parent], n.Name, n.Text);
    if (MergeAttributes)
      for (auto& a : n.Attributes) made[i]->AddAttribute(a.first, std::move(a.second));
  }
}

void TXMLElement::ClearBeforeDestroy() {
  while (!FElements.empty()) FOwner->DeleteElement(FElements.back());
}

TCDATAElement::TCDATAElement(TXMLUnicode* Owner, TXMLElement* Parent)
    : TXMLElement(Owner, Parent, u"#CDATA") {}

}  // namespace tl
