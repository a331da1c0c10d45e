// The document: ownership of elements, cursor, bookmarks and builder.
#include "tlXMLUnicode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <unordered_set>

#include "tlBase64.h"
#include "tlXMLPool.h"
#include "tl_codepage.h"

namespace tl {

namespace {

// Keeps the life of a document's elements and attributes. Nodes are placed in pool slots, and each
// element is also entered in a register, which Clear walks to run the destructors before the pools
// drop their blocks. Names come from one interned set where possible. The cursor ties the rest
// together: the builder adds below it, navigation moves it, and bookmarks save it as an address
// plus a serial number, so that a reused slot is not mistaken for the old element. Without a
// current element, lookups fall back to placeholders, while attribute writes and GetText throw.
struct NameHash {
  using is_transparent = void;
  // A view and a string of equal text hash alike by the standard, so together with is_transparent
  // the set can be searched by view without building a string first.
  size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>()(s); }
};

}  // namespace

// The slot pools run no destructors when they go away, so whatever lives in them has to be
// destroyed by FreeElement, FreeAttribute or Clear beforehand.
struct TXMLUnicode::Pool {
  // Nodes hold plain pointers to these strings. That works because the set keeps each string at a
  // fixed address even when it rehashes; a container that moves its entries would break every
  // shared name.
  std::unordered_set<std::u16string, NameHash, std::equal_to<>> Names;
  // A CDATA element adds no field, so both element classes share one slot size.
  TXMLSlotPool Elements{std::max(sizeof(TXMLElement), sizeof(TCDATAElement))};
  TXMLSlotPool Attributes{sizeof(TXMLAttribute)};
  TXMLTextArena Text;
  // The last name seen per slot: most lookups of a repeated name end here
  // without hashing the whole name.
  std::array<const std::u16string*, 256> RecentNames{};
};

namespace {

// The register grows by 500 entries up to a capacity of 1000, then by half.
constexpr size_t kRegisterSmallStep = 500;
constexpr size_t kRegisterSmallLimit = 1000;

// Successive growths from an empty register ask for capacities of 500, 1000, 1500 and 2250. At
// exactly 1000 the fixed step still applies.
void GrowRegister(std::vector<TXMLElement*>& list) {
  if (list.size() < list.capacity()) return;
  size_t cap = list.capacity();
  list.reserve(cap <= kRegisterSmallLimit ? cap + kRegisterSmallStep : cap + cap / 2);
}

}  // namespace

// The pool has to exist before Clear runs, as Clear resets it. The call also fills in the default
// document type.
TXMLUnicode::TXMLUnicode() : FPool(std::make_unique<Pool>()) {
  Clear();
}

// Elements must be destroyed while the pool still stands, which is before the members are torn
// down.
TXMLUnicode::~TXMLUnicode() {
  Clear();
}

const std::u16string& TXMLStoredText::EmptyText() {
  // One address for the whole program: nameless objects point at it, so it has to outlive them
  // all.
  static const std::u16string empty;
  return empty;
}

const std::u16string* TXMLUnicode::Intern(std::u16string_view Name) {
  size_t n = Name.size();
  // Mixes the length with the first, middle and last units. For "id" that is 62 + 735 + 300 + 100
  // = 1197, and the low eight bits give slot 173. Names that collide only replace each other here;
  // the full comparison below decides.
  size_t slot = n > 0 ? (n * 31 + Name[0] * 7u + Name[n / 2] * 3u + Name[n - 1]) & 0xFF : 0;
  const std::u16string*& recent = FPool->RecentNames[slot];
  if (recent && recent->size() == n &&
      std::memcmp(recent->data(), Name.data(), n * sizeof(char16_t)) == 0)
    return recent;
  auto it = FPool->Names.find(Name);
  if (it == FPool->Names.end()) it = FPool->Names.emplace(Name).first;
  // Recent is a reference into the table, so this assignment updates the slot for the next lookup.
  recent = &*it;
  return recent;
}

namespace {

// Long names are seldom repeated: they get a string of their own.
constexpr size_t kSharedNameMaxUnits = 40;

bool WorthSharing(std::u16string_view name) {
  return name.size() <= kSharedNameMaxUnits;
}

}  // namespace

// A name of more than 40 units has no shared copy, so the element is given its own string before
// it is registered.
TXMLElement* TXMLUnicode::NewElement(TXMLElement* Parent, std::u16string_view Name) {
  const std::u16string* shared = WorthSharing(Name) ? Intern(Name) : nullptr;
  void* slot = FPool->Elements.Take();
  TXMLElement* e = new (slot) TXMLElement(this, Parent, shared);
  if (!shared) e->SetName(std::u16string(Name));
  Register(e);
  return e;
}

TCDATAElement* TXMLUnicode::NewCData(TXMLElement* Parent) {
  void* slot = FPool->Elements.Take();
  auto* e = new (slot) TCDATAElement(this, Parent);
  Register(e);
  return e;
}

TXMLElement* TXMLUnicode::NewChild(TXMLElement* Parent, const std::u16string& Name,
                                   const std::u16string& Text) {
  TXMLElement* e = NewElement(Parent, Name);
  e->FText.FValue.Set(std::u16string_view(Text));
  return e;
}

// The index is taken before the push, so it equals the position the element lands on. Serials
// start at 1 and are never reset, not even by Clear.
void TXMLUnicode::Register(TXMLElement* Element) {
  GrowRegister(FElementList);
  Element->FRegIndex = static_cast<uint32_t>(FElementList.size());
  Element->FSerial = FNextSerial++;
  FElementList.push_back(Element);
}

void TXMLUnicode::Unregister(TXMLElement* Element) {
  size_t i = Element->FRegIndex;
  // An element that is not at its recorded position is ignored, so the hole count stays true.
  if (i >= FElementList.size() || FElementList[i] != Element) return;
  FElementList[i] = nullptr;
  ++FRegisterHoles;
  // Deleted entries leave holes; squeeze them out once they are the majority.
  if (FRegisterHoles * 2 > FElementList.size()) {
    // Survivors slide down in their old order. The write position never passes the read position,
    // so this works in place. With five entries, the third deletion triggers it (6 > 5) and two
    // remain; their stored indexes must be renewed here or a later Unregister would miss them.
    size_t k = 0;
    for (TXMLElement* e : FElementList) {
      if (!e) continue;
      e->FRegIndex = static_cast<uint32_t>(k);
      FElementList[k++] = e;
    }
    FElementList.resize(k);
    FRegisterHoles = 0;
  }
}

void TXMLUnicode::FreeElement(TXMLElement* Element) {
  // The destructor is virtual, so CDATA elements end properly too. It has to run before Give,
  // which writes the free-list link over the start of the slot.
  Element->~TXMLElement();
  FPool->Elements.Give(Element);
}

TXMLAttribute* TXMLUnicode::NewAttribute(std::u16string_view Name, std::u16string Value) {
  void* slot = FPool->Attributes.Take();
  TXMLAttribute* a = WorthSharing(Name) ? new (slot) TXMLAttribute(Intern(Name), std::u16string())
                                        : new (slot)
                                              TXMLAttribute(std::u16string(Name), std::u16string());
  a->FValue.Set(std::move(Value));
  return a;
}

TXMLAttribute* TXMLUnicode::NewParsedAttribute(std::u16string_view Name,
                                               std::u16string_view ArenaValue) {
  void* slot = FPool->Attributes.Take();
  auto* a = new (slot) TXMLAttribute();
  if (WorthSharing(Name))
    a->FName = Intern(Name);
  else
    a->SetName(std::u16string(Name));
  // Only a reference is stored, so the run must stay in the arena until Clear resets it.
  a->FValue.Refer(ArenaValue);
  return a;
}

std::u16string_view TXMLUnicode::Keep(std::u16string_view Text, bool Stable) {
  return Stable ? Text : FPool->Text.Copy(Text);
}

char16_t* TXMLUnicode::ArenaTake(size_t Count) {
  return FPool->Text.Take(Count);
}

void TXMLUnicode::FreeAttribute(TXMLAttribute* Attrib) {
  Attrib->~TXMLAttribute();
  FPool->Attributes.Give(Attrib);
}

// Bookmarks, the serial counter, the last error, the load result and the encoding and writing
// options survive; bookmarks to destroyed elements are rejected later by IsLive.
void TXMLUnicode::Clear() {
  for (TXMLElement* e : FElementList) {
    if (!e) continue;
    // Each element is reached through the register itself, so the child list is emptied first and
    // the destructor finds no children to deal with.
    e->FElements.clear();
    e->~TXMLElement();
  }
  FElementList.clear();
  FElementList.shrink_to_fit();
  FRegisterHoles = 0;
  FPool->Elements.Reset();
  FPool->Attributes.Reset();
  // Only names that were interned are remembered: an empty document (a new
  // one, or one cleared twice) has nothing to forget.
  if (!FPool->Names.empty()) {
    // These entries point into Names and would dangle once it is cleared.
    FPool->RecentNames.fill(nullptr);
    FPool->Names.clear();
  }
  FPool->Text.Reset();
  FRootElement = nullptr;
  FCurrentElement = nullptr;
  FEOF = false;
  FElementsOpen = 0;
  FData.clear();
  FDocType = TDocType{u"xml", u"1.0", u"UTF-8"};
  FParser.Reset();
}

// Copies by saving Xml to memory and loading the result, so only what the written form carries
// comes across, not its cursor or bookmarks. A null Xml leaves this document empty.
void TXMLUnicode::Assign(TXMLUnicode* Xml) {
  Clear();
  if (!Xml) return;
  std::stringstream stream;
  Xml->SaveToStream(stream);
  stream.seekg(0);
  LoadFromStream(stream, -1, nullptr);
}

bool TXMLUnicode::SetRoot() {
  FCurrentElement = FRootElement;
  return FRootElement != nullptr;
}

// Null sends the cursor to the root. In a document without a root, Element becomes the root as
// well.
void TXMLUnicode::SetCurrentElement(TXMLElement* Element) {
  FCurrentElement = Element ? Element : FRootElement;
  if (!FRootElement) FRootElement = Element;
}

bool TXMLUnicode::MoveTo(std::u16string_view Name, bool Recursive) {
  if (!FCurrentElement) return false;
  TXMLElement* e = FCurrentElement->Find(Name, Recursive);
  if (!e) return false;
  FCurrentElement = e;
  return true;
}

// Works in two ways. If the cursor already bears Name, it looks for the next sibling of that name;
// otherwise for the first child. Starting on a parent named differently, repeated calls thus visit
// its children called Name in order, and the last, failing call leaves the cursor on the final
// match.
bool TXMLUnicode::Next(std::u16string_view Name) {
  if (!FCurrentElement) return false;
  TXMLElement* cur = FCurrentElement;
  if (cur->Name() == Name) {
    if (!cur->FParent) return false;
    const auto& list = cur->FParent->FElements;
    // Relies on FIndex being the element's position in its parent's list: from index 2 the scan
    // starts at 3.
    for (size_t i = static_cast<size_t>(std::max(cur->FIndex, 0)) + 1; i < list.size(); ++i) {
      if (list[i]->Name() == Name) {
        FCurrentElement = list[i];
        return true;
      }
    }
    return false;
  }
  for (TXMLElement* c : cur->FElements) {
    if (c->Name() == Name) {
      FCurrentElement = c;
      return true;
    }
  }
  return false;
}

// Stops at an element without a parent and still returns true if it moved at all: Up(5) from two
// levels below the root moves two.
bool TXMLUnicode::Up(uint16_t Levels) {
  if (!FCurrentElement) return false;
  bool moved = false;
  for (uint16_t i = 0; i < Levels; ++i) {
    if (!FCurrentElement->FParent) break;
    FCurrentElement = FCurrentElement->FParent;
    moved = true;
  }
  return moved;
}

bool TXMLUnicode::ElementExists(std::u16string_view Name) const {
  return FCurrentElement && FCurrentElement->ByName(Name);
}

// There is one placeholder per document, so a second call also empties what an earlier caller
// still refers to.
TXMLAttribute& TXMLUnicode::DummyAttrib() {
  // Reset each time, so that a write through one failed lookup never shows
  // in the next.
  FDummyAttrib.SetName(std::u16string());
  FDummyAttrib.FValue.Clear();
  FDummyAttrib.SetElementType(TElementType::etString);
  return FDummyAttrib;
}

TXMLText& TXMLUnicode::DummyText() {
  FDummyText.FValue.Clear();
  return FDummyText;
}

// Writing through the result reaches the tree only if the child exists; otherwise the text goes to
// the placeholder and is lost at its next reset.
TXMLText& TXMLUnicode::TextByName(std::u16string_view Name) {
  if (FCurrentElement)
    if (TXMLElement* e = FCurrentElement->ByName(Name)) return e->FText;
  return DummyText();
}

TXMLAttribute& TXMLUnicode::GetAttrib(std::u16string_view Name) {
  if (FCurrentElement) return FCurrentElement->Attrib(Name);
  return DummyAttrib();
}

bool TXMLUnicode::AttribExists(std::u16string_view Name) const {
  return FCurrentElement && FCurrentElement->AttribExists(Name);
}

TXMLElement& TXMLUnicode::Cursor() {
  if (!FCurrentElement) throw std::logic_error("XML document has no current element");
  return *FCurrentElement;
}

TXMLText& TXMLUnicode::GetText() {
  return Cursor().FText;
}

// Reading the error also clears it, so a second call returns an empty string.
std::u16string TXMLUnicode::LastError() {
  std::u16string e;
  e.swap(FLastError);
  return e;
}

void TXMLUnicode::PushBookMark() {
  // A null cursor is saved too, with serial 0, and popping it makes the cursor null again.
  FBookMarks.push_back({FCurrentElement, FCurrentElement ? FCurrentElement->FSerial : 0});
}

// The pool may hand a freed slot to a new element, so an equal address proves nothing until the
// serials match. The search is linear in the size of the register.
bool TXMLUnicode::IsLive(const BookMark& Mark) const {
  if (!Mark.Element) return true;
  // Compare addresses first: a stale entry is never dereferenced.
  for (const TXMLElement* e : FElementList)
    if (e == Mark.Element) return e->FSerial == Mark.Serial;
  return false;
}

bool TXMLUnicode::PopBookMark() {
  if (FBookMarks.empty()) return false;
  BookMark mark = FBookMarks.back();
  FBookMarks.pop_back();
  if (!IsLive(mark)) return false;
  FCurrentElement = mark.Element;
  return true;
}

// The root cannot be deleted this way. For an element with children B and C, where C holds D, the
// order is D, C, B and then the element itself.
void TXMLUnicode::DeleteElement(TXMLElement* Element) {
  if (!Element || Element == FRootElement) return;
  // Children first, last first, without recursion, so that a deep subtree
  // cannot exhaust the stack.
  TXMLElement* e = Element;
  while (true) {
    while (!e->FElements.empty()) e = e->FElements.back();
    TXMLElement* parent = e->FParent;
    // Unlinking shortens the parent's list, which is what lets the descent above come to an end.
    if (parent) parent->RemoveElement(e);
    // A cursor inside the subtree climbs one level with each deletion, so it ends on the parent of
    // Element and never on a freed node.
    if (e == FCurrentElement) FCurrentElement = parent ? parent : FRootElement;
    Unregister(e);
    // Decided before the slot is released; the loop also returns before a missing parent of
    // Element could be followed.
    bool last = e == Element;
    FreeElement(e);
    if (last) return;
    e = parent;
  }
}

// Builder.

TXMLElement* TXMLUnicode::CreateAndReturnElement(const std::u16string& Name,
                                                 const std::u16string& Value) {
  TXMLElement* e = NewChild(FCurrentElement, Name, Value);
  FCurrentElement = e;
  if (!FRootElement) FRootElement = e;
  ++FElementsOpen;
  return e;
}

void TXMLUnicode::CreateElement(const std::u16string& Name, const std::u16string& Value) {
  CreateAndReturnElement(Name, Value);
}

void TXMLUnicode::CreateArray(const std::u16string& Name, const std::u16string& Value) {
  CreateAndReturnElement(Name, Value)->SetElementType(TElementType::etArray);
}

void TXMLUnicode::CloseElement() {
  // Surplus calls do nothing. Closing the outermost element leaves the cursor null, while the root
  // stays set.
  if (FElementsOpen <= 0) return;
  if (FCurrentElement) FCurrentElement = FCurrentElement->FParent;
  --FElementsOpen;
}

void TXMLUnicode::CloseArray() {
  // Checked before anything changes, so a mismatched close throws with the cursor and the open
  // count untouched.
  if (!FCurrentElement || FCurrentElement->ElementType() != TElementType::etArray)
    throw std::logic_error("Assertion failure (tlShared\\tlXML\\tlXMLUnicode, line 2442)");
  CloseElement();
}

// The cursor does not move and the open count stays as it was, so leaves written in a row become
// siblings and need no CloseElement.
TXMLElement* TXMLUnicode::AddLeaf(const std::u16string& Name, std::u16string Value,
                                  TElementType ElementType) {
  TXMLElement* e = NewElement(FCurrentElement, Name);
  e->FText.FValue.Set(std::move(Value));
  e->SetElementType(ElementType);
  if (!FRootElement) FRootElement = e;
  return e;
}

TXMLElement* TXMLUnicode::WriteElement(const std::u16string& Name, const std::u16string& Value,
                                       TElementType ElementType) {
  return AddLeaf(Name, Value, ElementType);
}

void TXMLUnicode::WriteElement(const std::u16string& Name, const std::u16string& Value) {
  AddLeaf(Name, Value, TElementType::etString);
}
void TXMLUnicode::WriteElement(const std::u16string& Name, const std::string& Value) {
  AddLeaf(Name, win32::AnsiToUtf16(Value), TElementType::etString);
}
void TXMLUnicode::WriteElement(const std::u16string& Name, int32_t Value) {
  AddLeaf(Name, XMLIntToStr(Value), TElementType::etNumber);
}
void TXMLUnicode::WriteElement(const std::u16string& Name, int64_t Value) {
  AddLeaf(Name, XMLIntToStr(Value), TElementType::etNumber);
}
void TXMLUnicode::WriteElement(const std::u16string& Name, uint32_t Value) {
  AddLeaf(Name, XMLUIntToStr(Value), TElementType::etNumber);
}
void TXMLUnicode::WriteElement(const std::u16string& Name, double Value) {
  AddLeaf(Name, XMLFloatToStr(Value), TElementType::etNumber);
}
void TXMLUnicode::WriteElement(const std::u16string& Name, bool Value) {
  AddLeaf(Name, XMLBoolToStr(Value), TElementType::etBoolean);
}
void TXMLUnicode::WriteElement(const std::u16string& Name, uint16_t Value) {
  AddLeaf(Name, XMLUIntToStr(Value), TElementType::etNumber);
}
void TXMLUnicode::WriteElement(const std::u16string& Name, const TGUID& Value) {
  AddLeaf(Name, XMLGUIDToStr(Value), TElementType::etString);
}
void TXMLUnicode::WriteHex(const std::u16string& Name, uint32_t Value) {
  AddLeaf(Name, XMLIntToHex(Value), TElementType::etString);
}
void TXMLUnicode::WriteHex(const std::u16string& Name, int64_t Value) {
  // The cast keeps the bit pattern: -1 is passed on as 0xFFFFFFFFFFFFFFFF.
  AddLeaf(Name, XMLIntToHex(static_cast<uint64_t>(Value)), TElementType::etString);
}
void TXMLUnicode::WriteDateTime(const std::u16string& Name, TDateTime Value) {
  AddLeaf(Name, XMLDateTimeToStr(Value), TElementType::etString);
}
// Unlike WriteHex, this marks the element as a number, not as a string.
void TXMLUnicode::WriteElementHex(const std::u16string& Name, uint32_t Value, int32_t Digits) {
  AddLeaf(Name, XMLIntToHex(Value, Digits), TElementType::etNumber);
}
void TXMLUnicode::WriteElementBase64(const std::string& Name, const std::string& Value) {
  // Value is encoded as raw bytes first, so only the encoded text passes through the ANSI
  // conversion.
  AddLeaf(win32::AnsiToUtf16(Name), win32::AnsiToUtf16(Base64Encode(Value)),
          TElementType::etString);
}

TXMLElement* TXMLUnicode::WriteCDATAElement(const std::u16string& Value) {
  TCDATAElement* e = NewCData(FCurrentElement);
  e->FText.FValue.Set(std::u16string_view(Value));
  if (!FRootElement) FRootElement = e;
  return e;
}

// The attribute goes to the cursor, that is, to the element last opened and still current, not to
// a leaf just written. Like the other overloads, it throws std::logic_error when there is no
// cursor.
void TXMLUnicode::AddAttrib(const std::u16string& Name, const std::u16string& Value) {
  Cursor().AddAttribute(Name, Value);
}
void TXMLUnicode::AddAttrib(const std::u16string& Name, bool Value) {
  Cursor().AddAttribute(Name, XMLBoolToStr(Value));
}
void TXMLUnicode::AddAttrib(const std::u16string& Name, int32_t Value) {
  Cursor().AddAttribute(Name, XMLIntToStr(Value));
}
void TXMLUnicode::AddAttrib(const std::u16string& Name, double Value) {
  Cursor().AddAttribute(Name, XMLFloatToStr(Value));
}
void TXMLUnicode::AddAttrib(const std::u16string& Name, double Value, int32_t Digits) {
  Cursor().AddAttribute(Name, XMLFloatToStrFixed(Value, Digits));
}
void TXMLUnicode::AddAttrib(const std::u16string& Name, int64_t Value) {
  Cursor().AddAttribute(Name, XMLIntToStr(Value));
}
void TXMLUnicode::AddAttrib(const std::u16string& Name, const TGUID& Value) {
  Cursor().AddAttribute(Name, XMLGUIDToStr(Value));
}
void TXMLUnicode::AddAttribColor(const std::u16string& Name, TColor Value) {
  Cursor().AddAttribute(Name, XMLColorToStr(Value));
}
void TXMLUnicode::AddAttribHex(const std::u16string& Name, int32_t Value) {
  // Converting to unsigned at 32 bits keeps a negative value from being widened with its sign: -1
  // goes in as 0xFFFFFFFF.
  Cursor().AddAttribute(Name, XMLIntToHex(static_cast<uint32_t>(Value)));
}

}  // namespace tl
