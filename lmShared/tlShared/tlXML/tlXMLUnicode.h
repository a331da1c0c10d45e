// The XML document: an element tree owned by the document, a cursor, a
// builder (the TXMLBase operations), a forgiving push parser that keeps its
// state in the document, a compact writer and lookup by path.
//
// Elements and attributes live in the document's own pools, so a parsed node
// costs one pool slot plus its strings; the register of elements decides
// what Clear frees.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tlXMLBase.h"
#include "tlXMLFormat.h"
#include "tlXMLReaders.h"

namespace tl {

enum class TElementType { etString, etNumber, etBoolean, etArray };

enum class TXMLEncoding { None, UTF8, UTF16LE, UTF16BE, Ansi };

struct TDocType {
  std::u16string dtType;
  std::u16string dtVersion;
  std::u16string dtEncoding;
};

// A load that cannot go on: a closing tag before any element was opened.
// Offset: the "<" of that tag, in UTF-16 units of the text loaded since the
// document was made, cleared or last loaded from bytes.
class EXMLParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  EXMLParseError(const std::string& What, int64_t Offset)
      : std::runtime_error(What), FOffset(Offset) {}
  int64_t Offset() const { return FOffset; }

 private:
  int64_t FOffset = 0;
};

// An encoded string group that is not hexadecimal.
class EXMLConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TXMLUnicode;
class TXMLElement;

// Bytes to UTF-16 as the loaders decode them: in Forced when it is set
// (a leading mark of it skipped), else by byte-order mark, else UTF-8.
std::u16string DecodeXMLBytes(std::string_view Bytes, TXMLEncoding Forced = TXMLEncoding::None);
class TXMLTextWriter;

// A text or value: either a run of the document's text arena, which parsing
// fills without an allocation per node, or a string of its own. The run is
// copied into the own string when the value is changed or first asked for as
// a std::u16string. Kept small (the own string is held by pointer, made when
// first needed), as every element and attribute has one.
class TXMLStoredText {
 public:
  // The one empty string that empty texts and names hand out.
  static const std::u16string& EmptyText();
  TXMLStoredText() = default;
  // A copy owns its text: it may outlive the document whose arena the
  // original refers to.
  TXMLStoredText(const TXMLStoredText& Other) { Set(Other.View()); }
  TXMLStoredText& operator=(const TXMLStoredText& Other) {
    if (this != &Other) Set(Other.View());
    return *this;
  }
  const std::u16string& Get() const {
    if (FRef) Own();
    return FOwn ? *FOwn : EmptyText();
  }
  std::u16string_view View() const {
    if (FRef) return std::u16string_view(FRef, FRefLen);
    return FOwn ? std::u16string_view(*FOwn) : std::u16string_view();
  }
  bool Empty() const { return !FRef && (!FOwn || FOwn->empty()); }
  std::u16string& Mutable() {
    if (FRef) Own();
    if (!FOwn) FOwn = std::make_unique<std::u16string>();
    return *FOwn;
  }
  void Set(std::u16string Value) {
    FRef = nullptr;
    if (Value.empty())
      FOwn.reset();
    else if (FOwn)
      *FOwn = std::move(Value);
    else
      FOwn = std::make_unique<std::u16string>(std::move(Value));
  }
  void Set(std::u16string_view Value) {
    FRef = nullptr;
    if (Value.empty())
      FOwn.reset();
    else if (FOwn)
      FOwn->assign(Value);
    else
      FOwn = std::make_unique<std::u16string>(Value);
  }
  void Clear() {
    FRef = nullptr;
    FOwn.reset();
  }
  // Refers to Run, which must live as long as the document's arena.
  void Refer(std::u16string_view Run) {
    if (Run.size() > kMaxRefUnits) {
      Set(Run);
      return;
    }
    FOwn.reset();
    FRef = Run.empty() ? nullptr : Run.data();
    FRefLen = static_cast<uint32_t>(Run.size());
    FRefCap = 0;
  }

 private:
  friend class TXMLUnicode;
  // Longer runs are copied into a string of their own.
  static constexpr size_t kMaxRefUnits = UINT32_MAX;
  void Own() const {
    FOwn = std::make_unique<std::u16string>(FRef, FRefLen);
    FRef = nullptr;
  }
  mutable std::unique_ptr<std::u16string> FOwn;
  mutable const char16_t* FRef = nullptr;
  uint32_t FRefLen = 0;
  // Units of the run that belong to this text alone (0: none to grow into).
  uint32_t FRefCap = 0;
};

class TXMLText {
 public:
  const std::u16string& Value() const { return FValue.Get(); }
  // The text without copying it out of the document's arena.
  std::u16string_view View() const { return FValue.View(); }
  void SetValue(std::u16string Value) { FValue.Set(std::move(Value)); }
  void Add(std::u16string_view Value) { FValue.Mutable().append(Value); }
  void Update(const std::u16string& Value) { FValue.Set(std::u16string_view(Value)); }
  void Update(int32_t Value) { FValue.Set(XMLIntToStr(Value)); }
  void Update(double Value) { FValue.Set(XMLFloatToStr(Value)); }
  void Update(bool Value) { FValue.Set(XMLBoolToStr(Value)); }
  void Update(const char16_t* Value) { FValue.Set(std::u16string_view(Value)); }
  void Clear() { FValue.Clear(); }

  std::u16string AsString(const std::u16string& Default) const {
    return XMLTextAsString(Value(), Default);
  }
  std::string AsAnsiString(const std::u16string& Default) const {
    return XMLTextAsAnsiString(Value(), Default);
  }
  std::u16string AsWideString(const std::u16string& Default) const {
    return XMLTextAsWideString(Value(), Default);
  }
  const char16_t* AsPChar(const char16_t* Default) const {
    return XMLTextAsPChar(Value(), Default);
  }
  int32_t AsInteger(int32_t Default) { return XMLTextAsInteger(FValue.Mutable(), Default); }
  uint32_t AsDWORD(uint32_t Default) { return XMLTextAsDWORD(FValue.Mutable(), Default); }
  uint32_t AsDWORDHex(uint32_t Default) { return XMLTextAsDWORDHex(FValue.Mutable(), Default); }
  int64_t AsInt64(int64_t Default) { return XMLTextAsInt64(FValue.Mutable(), Default); }
  bool AsBool(bool Default) const { return XMLTextAsBool(Value(), Default); }
  double AsFloat(double Default) const { return XMLTextAsFloat(Value(), Default); }
  TDateTime AsDateTime(TDateTime Default) const { return XMLTextAsDateTime(Value(), Default); }
  std::u16string AsBase64String(const std::u16string& Default) const {
    return XMLTextAsBase64String(Value(), Default);
  }
  bool AsGUID(TGUID& GUID) const { return XMLTextAsGUID(Value(), GUID); }
  TGUID AsGUID(const TGUID* Default = nullptr) const { return XMLTextAsGUID(Value(), Default); }

 private:
  friend class TXMLUnicode;
  TXMLStoredText FValue;
};

class TXMLNamedObject {
 public:
  TXMLNamedObject(const TXMLNamedObject&) = delete;
  TXMLNamedObject& operator=(const TXMLNamedObject&) = delete;
  const std::u16string& Name() const { return *FName; }
  // Gives the object a name of its own.
  void SetName(std::u16string Name) {
    if (Name.empty()) {
      FOwnName.reset();
      FName = &TXMLStoredText::EmptyText();
      return;
    }
    FOwnName = std::make_unique<std::u16string>(std::move(Name));
    FName = FOwnName.get();
  }
  TElementType ElementType() const { return FElementType; }
  void SetElementType(TElementType Type) { FElementType = Type; }

 protected:
  TXMLNamedObject() = default;
  explicit TXMLNamedObject(std::u16string Name) { SetName(std::move(Name)); }
  // Shares a name the document keeps once for all its nodes: names repeat
  // a lot, and a shared one costs no allocation per node.
  explicit TXMLNamedObject(const std::u16string* SharedName) : FName(SharedName) {}
  const std::u16string* FName = &TXMLStoredText::EmptyText();
  std::unique_ptr<std::u16string> FOwnName;
  TElementType FElementType = TElementType::etString;
};

class TXMLAttribute : public TXMLNamedObject {
 public:
  TXMLAttribute() = default;
  TXMLAttribute(std::u16string Name, std::u16string Value) : TXMLNamedObject(std::move(Name)) {
    FValue.Set(std::move(Value));
  }
  TXMLAttribute(const std::u16string* SharedName, std::u16string Value)
      : TXMLNamedObject(SharedName) {
    FValue.Set(std::move(Value));
  }
  const std::u16string& Value() const { return FValue.Get(); }
  // The value without copying it out of the document's arena.
  std::u16string_view View() const { return FValue.View(); }
  void SetValue(std::u16string Value) { FValue.Set(std::move(Value)); }
  void Update(const std::u16string& Value) { FValue.Set(std::u16string_view(Value)); }
  void Update(int32_t Value) { FValue.Set(XMLIntToStr(Value)); }
  void Update(double Value) { FValue.Set(XMLFloatToStr(Value)); }
  void Update(bool Value) { FValue.Set(XMLBoolToStr(Value)); }
  void Update(const char16_t* Value) { FValue.Set(std::u16string_view(Value)); }

  std::u16string AsString(const std::u16string& Default) const {
    return XMLAttribAsString(Value(), Default);
  }
  std::u16string AsWideString(const std::u16string& Default) const {
    return XMLAttribAsString(Value(), Default);
  }
  int32_t AsInteger(int32_t Default) const { return XMLAttribAsInteger(Value(), Default); }
  int64_t AsInt64(int64_t Default) { return XMLAttribAsInt64(FValue.Mutable(), Default); }
  uint32_t AsDWORD(uint32_t Default) { return XMLAttribAsDWORD(FValue.Mutable(), Default); }
  uint32_t AsDWORDHex(uint32_t Default) { return XMLAttribAsDWORDHex(FValue.Mutable(), Default); }
  bool AsBool(bool Default) const { return XMLAttribAsBool(Value(), Default); }
  float AsSingle(float Default) const { return XMLAttribAsSingle(Value(), Default); }
  double AsFloat(double Default) const { return XMLAttribAsFloat(Value(), Default); }
  TGUID AsGUID(const TGUID* Default = nullptr) const { return XMLAttribAsGUID(Value(), Default); }

 private:
  friend class TXMLUnicode;
  friend class TXMLAttributes;
  TXMLStoredText FValue;
  TXMLAttribute* FNext = nullptr;
};

// The attributes of one element, in order of addition; a name may repeat.
// Kept as a chain through the attributes themselves: lists are short, and an
// element's attributes then cost no list allocation of their own. Access by
// index builds a table of the chain on first use, kept up while attributes
// are appended, so reading every attribute by index is linear.
class TXMLAttributes {
 public:
  class Iterator {
   public:
    explicit Iterator(TXMLAttribute* At) : FAt(At) {}
    TXMLAttribute* operator*() const { return FAt; }
    Iterator& operator++() {
      FAt = FAt->FNext;
      return *this;
    }
    bool operator!=(const Iterator& Other) const { return FAt != Other.FAt; }

   private:
    TXMLAttribute* FAt;
  };

  explicit TXMLAttributes(TXMLUnicode* Owner) : FOwner(Owner) {}
  ~TXMLAttributes();
  TXMLAttributes(const TXMLAttributes&) = delete;
  TXMLAttributes& operator=(const TXMLAttributes&) = delete;

  TXMLAttribute* Add(std::u16string_view Name, std::u16string Value);
  // Adds a parsed attribute whose value is a run of the document's arena.
  TXMLAttribute* AddParsed(std::u16string_view Name, std::u16string_view ArenaValue);
  TXMLAttribute* Find(std::u16string_view Name) const;
  // Orders by name, locale-aware and case-sensitive (see the comparison in
  // the source); equal names end in no defined order.
  void Sort();
  // Throws std::out_of_range for an index outside the list.
  TXMLAttribute* GetValue(int32_t Index) const;
  int32_t Count() const { return FCount; }
  // Removes and frees the attribute; false when it is not in the list.
  bool Delete(TXMLAttribute* Attrib);
  Iterator begin() const { return Iterator(FFirst); }
  Iterator end() const { return Iterator(nullptr); }

 private:
  TXMLUnicode* FOwner;
  void Append(TXMLAttribute* Attrib);
  TXMLAttribute* FFirst = nullptr;
  TXMLAttribute* FLast = nullptr;
  int32_t FCount = 0;
  mutable std::unique_ptr<std::vector<TXMLAttribute*>> FTable;
};

class TXMLElement : public TXMLNamedObject {
 public:
  TXMLElement(TXMLUnicode* Owner, TXMLElement* Parent, std::u16string Name);
  TXMLElement(TXMLUnicode* Owner, TXMLElement* Parent, const std::u16string* SharedName);
  virtual ~TXMLElement();
  TXMLElement(const TXMLElement&) = delete;
  TXMLElement& operator=(const TXMLElement&) = delete;

  // Write the element's content while saving; false when nothing was written.
  virtual bool WriteText(TXMLTextWriter& Writer);
  virtual bool WriteTextAndEndTag(TXMLTextWriter& Writer);
  virtual bool IsCData() const { return false; }

  TXMLText& Text() { return FText; }
  const TXMLText& Text() const { return FText; }
  int32_t Count() const { return static_cast<int32_t>(FElements.size()); }
  int32_t AttributeCount() const { return FAttributes.Count(); }
  TXMLAttributes& Attributes() { return FAttributes; }
  const TXMLAttributes& Attributes() const { return FAttributes; }
  TXMLElement* Parent() const { return FParent; }
  TXMLUnicode* Owner() const { return FOwner; }
  int32_t Index() const { return FIndex; }

  void AddElement(TXMLElement* Element);
  void RemoveElement(TXMLElement* Element);
  int32_t IndexOf(const TXMLElement* Element) const;
  int32_t GetElementCount() const { return Count(); }
  // Throws std::out_of_range for an index outside the list.
  TXMLElement* GetElement(int32_t Index) const;
  int32_t GetAttributesCount() const { return AttributeCount(); }
  const std::vector<TXMLElement*>& Elements() const { return FElements; }

  TXMLElement* Find(std::u16string_view Name, bool Recursive) const;
  TXMLElement* ByName(std::u16string_view Name) const { return Find(Name, false); }
  int32_t GetElementCountByName(std::u16string_view Name) const;

  // The first attribute named Name, or the document's placeholder (reset).
  TXMLAttribute& Attrib(std::u16string_view Name);
  bool AttribExists(std::u16string_view Name) const { return FAttributes.Find(Name) != nullptr; }
  TXMLAttribute* AddAttribute(std::u16string_view Name, std::u16string Value);
  TXMLAttribute* AddOrUpdateAttribute(std::u16string_view Name, std::u16string Value);
  void DeleteAttribute(TXMLAttribute* Attrib) { FAttributes.Delete(Attrib); }
  void DeleteAttributeByName(std::u16string_view Name);

  // Copies Source's children (names and texts, recursively) and, with
  // MergeAttributes, its attributes at every level. A snapshot is taken
  // first, so merging into itself or a descendant ends.
  void Merge(const TXMLElement* Source, bool MergeAttributes);
  // Deletes every child subtree, last first, from the tree and the register.
  void ClearBeforeDestroy();

  // Path lookup helpers.
  TXMLElement* ByNameIndexed(std::u16string_view Name, int32_t Index, bool Wrap) const;
  TXMLElement* ByNameSearch(std::u16string_view Name,
                            const std::vector<std::u16string>& SearchFields,
                            const std::vector<std::u16string>& SearchValues,
                            int32_t SearchIndex) const;

 private:
  friend class TXMLUnicode;
  // First, so that it fills the padding behind the base's fields.
  int32_t FIndex = -1;
  // Position in the document's register.
  uint32_t FRegIndex = 0;
  TXMLElement* FParent;
  TXMLAttributes FAttributes;
  std::vector<TXMLElement*> FElements;
  TXMLText FText;
  TXMLUnicode* FOwner;
  // Tells a live element from a stale pointer to a freed one.
  uint64_t FSerial = 0;
};

// A CDATA section: an element named "#CDATA" whose text is the content.
class TCDATAElement : public TXMLElement {
 public:
  TCDATAElement(TXMLUnicode* Owner, TXMLElement* Parent);
  bool WriteText(TXMLTextWriter& Writer) override;
  bool WriteTextAndEndTag(TXMLTextWriter& Writer) override;
  bool IsCData() const override { return true; }
};

// Why a load failed; Ok when it did not.
enum class TXMLLoadStatus {
  Ok,
  FileNotOpened,    // the file cannot be opened (SystemError tells why)
  NotRegularFile,   // a folder, device or pipe
  ReadFailed,       // the stream or file could not be read to its end
  ShortInput,       // fewer bytes than MaxRead or Size asked for
  UnopenedClosing,  // a closing tag while no element was ever opened
  Stopped,          // the progress notifier returned false
  OutOfMemory,
  // What EndOfInput finds: the text ended inside a construct, or held no
  // element.
  UnfinishedTag,
  UnfinishedComment,
  UnfinishedCData,
  UnfinishedDocType,
  NoElement,
};

// The outcome of the latest load: what failed and where. Offset counts the
// UTF-16 units of the load's text before the failure (the "<" of the
// offending tag, or of the construct left unfinished; the units handled when
// the notifier stopped the load).
struct TXMLLoadResult {
  TXMLLoadStatus Status = TXMLLoadStatus::Ok;
  int64_t Offset = 0;
  int SystemError = 0;
  bool Ok() const { return Status == TXMLLoadStatus::Ok; }
  // One line in English, e.g. "closing tag without an open element".
  std::string Reason() const;
};

// What of a document type's internal subset the parser is in: its markup,
// or a quoted literal, comment or processing instruction that is passed over
// whole, so that an end marker inside it does not end the subset.
enum class TXMLSubsetPart : uint8_t { Markup, Literal, Comment, Instruction };

// The push parser's state between runs of input: which construct is open
// and how far its markers have matched. Reset() returns it to the start.
struct TXMLParserState {
  // Matched length plus one of "![CDATA[" (in a tag) or "]]>" (in a section).
  int32_t CDataCounter = 1;
  bool CheckForCData = false;
  bool InCData = false;
  int32_t CommentCounter = 1;
  bool CheckForComment = false;
  bool InComment = false;
  // Matched length plus one of "!DOCTYPE" (in a tag); in the internal
  // subset 2 after its closing "]", 3 after that "]" and blanks.
  int32_t DocTypeCounter = 1;
  bool CheckForDocType = false;
  bool InDocType = false;
  bool InDocTypeData = false;
  // Inside the internal subset: the part being read, the units of "<!--"
  // (or "<" before "?") matched in its markup, the units of "-->" or "?>"
  // matched in a comment or processing instruction, a literal's quote.
  TXMLSubsetPart SubsetPart = TXMLSubsetPart::Markup;
  int32_t SubsetOpening = 0;
  int32_t SubsetClosing = 0;
  char16_t SubsetQuote = u'"';
  bool InTag = false;
  // The tag is a processing instruction ("<?"): only "?>" ends it.
  bool InInstruction = false;
  // In a tag's value, or in a quoted identifier of a document type.
  bool InQuote = false;
  // The quote that opened the value InQuote is in: double or single.
  char16_t Quote = u'"';
  // Units parsed since the load began, before the current run, and where
  // the latest tag began: the offsets a load result reports.
  int64_t RunStart = 0;
  int64_t TagStart = 0;
  void Reset() { *this = TXMLParserState(); }
};

// Told the input size once, then the number of characters handled after each
// one; returning false from Progress stops the load.
class IXMLUnicodeProgressNotifier {
 public:
  virtual ~IXMLUnicodeProgressNotifier() = default;
  virtual void SetTotal(int64_t Total) = 0;
  virtual bool Progress(int64_t Count) = 0;
};

class TXMLUnicode : public TXMLBase {
 public:
  TXMLUnicode();
  ~TXMLUnicode() override;
  TXMLUnicode(const TXMLUnicode&) = delete;
  TXMLUnicode& operator=(const TXMLUnicode&) = delete;

  using TXMLBase::AddAttrib;
  using TXMLBase::WriteElement;

  // TXMLBase, in its order.
  void AddAttrib(const std::u16string& Name, const std::u16string& Value) override;
  void AddAttrib(const std::u16string& Name, bool Value) override;
  void AddAttrib(const std::u16string& Name, int32_t Value) override;
  void AddAttrib(const std::u16string& Name, double Value) override;
  void AddAttrib(const std::u16string& Name, double Value, int32_t Digits) override;
  void AddAttrib(const std::u16string& Name, int64_t Value) override;
  void AddAttrib(const std::u16string& Name, const TGUID& Value) override;
  void AddAttribColor(const std::u16string& Name, TColor Value) override;
  void AddAttribHex(const std::u16string& Name, int32_t Value) override;
  void CreateElement(const std::u16string& Name, const std::u16string& Value) override;
  void CloseElement() override;
  void WriteElement(const std::u16string& Name, const std::u16string& Value) override;
  void WriteElement(const std::u16string& Name, const std::string& Value) override;
  void WriteElement(const std::u16string& Name, int32_t Value) override;
  void WriteElement(const std::u16string& Name, int64_t Value) override;
  void WriteElement(const std::u16string& Name, uint32_t Value) override;
  void WriteElement(const std::u16string& Name, double Value) override;
  void WriteElement(const std::u16string& Name, bool Value) override;
  void WriteElement(const std::u16string& Name, uint16_t Value) override;
  void WriteElement(const std::u16string& Name, const TGUID& Value) override;
  void WriteHex(const std::u16string& Name, uint32_t Value) override;
  void WriteHex(const std::u16string& Name, int64_t Value) override;
  void WriteDateTime(const std::u16string& Name, TDateTime Value) override;
  bool SaveToStream(std::ostream& Stream) override;

  // Writes every piece of saved text.
  virtual void EmitText(TXMLTextWriter& Writer, std::u16string_view Text);
  // False when the file does not exist or cannot be read, else the load's result.
  virtual bool LoadFromFile(const std::string& FileName);
  // MaxRead above 0 reads exactly that many bytes from the stream's position.
  virtual bool LoadFromStream(std::istream& Stream, int32_t MaxRead = -1,
                              IXMLUnicodeProgressNotifier* Notifier = nullptr);

  // Builder additions.
  TXMLElement* CreateAndReturnElement(const std::u16string& Name, const std::u16string& Value);
  void CreateArray(const std::u16string& Name, const std::u16string& Value);
  // Throws std::logic_error ("Assertion failure") when the cursor is no array.
  void CloseArray();
  TXMLElement* WriteElement(const std::u16string& Name, const std::u16string& Value,
                            TElementType ElementType);
  void WriteElementHex(const std::u16string& Name, uint32_t Value, int32_t Digits);
  void WriteElementBase64(const std::string& Name, const std::string& Value);
  TXMLElement* WriteCDATAElement(const std::u16string& Value);

  // Document and cursor.
  void Clear();
  void Assign(TXMLUnicode* Xml);
  bool SetRoot();
  void SetCurrentElement(TXMLElement* Element);
  bool MoveTo(std::u16string_view Name, bool Recursive);
  bool Next(std::u16string_view Name);
  bool Up(uint16_t Levels = 1);
  bool ElementExists(std::u16string_view Name) const;
  // The cursor's first child named Name, or the placeholder text (reset).
  TXMLText& TextByName(std::u16string_view Name);
  TXMLAttribute& GetAttrib(std::u16string_view Name);
  bool AttribExists(std::u16string_view Name) const;
  // Throws std::logic_error without a cursor.
  TXMLText& GetText();
  std::u16string LastError();
  TDocType& DocType() { return FDocType; }
  void PushBookMark();
  // Returns to the top bookmark and removes it. An entry whose element has
  // been deleted since is dropped without moving the cursor (false).
  bool PopBookMark();
  void ClearBookMarks() { FBookMarks.clear(); }
  size_t BookMarkCount() const { return FBookMarks.size(); }
  void DeleteElement(TXMLElement* Element);

  TXMLElement* Root() const { return FRootElement; }
  TXMLElement* Elements() const { return FRootElement; }
  TXMLElement* Current() const { return FCurrentElement; }
  void SetCurrent(TXMLElement* Element) { FCurrentElement = Element; }
  bool EOF_() const { return FEOF; }
  bool WriteDocType() const { return FWriteDocType; }
  void SetWriteDocType(bool Value) { FWriteDocType = Value; }
  TXMLEncoding ForcedEncoding() const { return FForcedEncoding; }
  void SetForcedEncoding(TXMLEncoding Value) { FForcedEncoding = Value; }
  bool WriteByteMarker() const { return FWriteByteMarker; }
  void SetWriteByteMarker(bool Value) { FWriteByteMarker = Value; }
  int32_t ElementsOpen() const { return FElementsOpen; }
  // Number of registered (live) elements.
  size_t RegisteredCount() const { return FElementList.size() - FRegisterHoles; }

  // What the latest LoadFromFile, LoadFromFileInMemory, LoadFromStream,
  // LoadFromBuffer or LoadFromMemoryStream found; their Boolean results are
  // its Ok().
  const TXMLLoadResult& LoadResult() const { return FLoadResult; }
  // Asked by a caller that has no more input: whether the text loaded so
  // far ends inside a tag, comment, CDATA section or document type
  // declaration (Offset: where it began, counted in the latest load), or
  // holds no element. Loads go on accepting pieces either way: a load in
  // several pieces continues the previous one, so only the caller knows
  // where its input ends.
  TXMLLoadResult EndOfInput() const;

  // Loading; none of these clears the document first.
  void LoadFromChar(char16_t Value);
  void LoadFromString(std::u16string_view Value);
  // Throws EXMLConvertError before parsing anything when a group is not hex.
  void LoadFromEncodedString(const std::string& Value);
  bool LoadFromBuffer(const void* Buf, int32_t Size,
                      IXMLUnicodeProgressNotifier* Notifier = nullptr);
  void LoadFromSegment(const void* Buf, int32_t Size);
  // Size below 0 means the rest of the stream; the position moves past Size bytes.
  bool LoadFromMemoryStream(std::istream& Stream, int32_t Size = -1);
  bool LoadFromFileInMemory(const std::string& FileName);

  // Saving.
  bool SaveToFile(const std::string& FileName);
  bool SaveToString(std::string& Value);
  bool SaveToWideString(std::u16string& Value);
  bool WriteDocument(TXMLTextWriter& Writer);
  void WriteNode(TXMLTextWriter& Writer, TXMLElement* Element);

  // Path lookup.
  TXMLElement* ByPath(std::u16string_view Path, TXMLElement* Element = nullptr) const;
  TXMLElement* SetPath(std::u16string_view Path);
  TXMLElement* ByPathIndexed(std::u16string_view Path, bool Wrap) const;
  TXMLElement* SetPathIndexed(std::u16string_view Path, bool Wrap);
  int32_t GetElementCountByPath(std::u16string_view Path) const;

  // A registered child of Parent (none: no parent) with that text.
  TXMLElement* NewChild(TXMLElement* Parent, const std::u16string& Name,
                        const std::u16string& Text);

  // The placeholders, reset to empty before they are handed out.
  TXMLAttribute& DummyAttrib();
  TXMLText& DummyText();

 private:
  friend class TXMLElement;
  friend class TXMLAttributes;
  friend class TCDATAElement;
  struct BookMark {
    TXMLElement* Element;
    uint64_t Serial;
  };
  struct Pool;

  // The document's one copy of a name.
  const std::u16string* Intern(std::u16string_view Name);
  TXMLElement* NewElement(TXMLElement* Parent, std::u16string_view Name);
  TCDATAElement* NewCData(TXMLElement* Parent);
  void Register(TXMLElement* Element);
  void Unregister(TXMLElement* Element);
  void FreeElement(TXMLElement* Element);
  TXMLAttribute* NewAttribute(std::u16string_view Name, std::u16string Value);
  TXMLAttribute* NewParsedAttribute(std::u16string_view Name, std::u16string_view ArenaValue);
  // Text as a run of the arena: Text itself when Stable (it already lives
  // there), else a copy.
  std::u16string_view Keep(std::u16string_view Text, bool Stable);
  // Room for Count units in the arena.
  char16_t* ArenaTake(size_t Count);
  void FreeAttribute(TXMLAttribute* Attrib);
  bool IsLive(const BookMark& Mark) const;
  TXMLElement* AddLeaf(const std::u16string& Name, std::u16string Value, TElementType ElementType);
  TXMLElement& Cursor();

  // Parser.
  // Stable: the run lives in the document's arena, so parsed values may
  // refer to it instead of copying.
  void ParseRun(const char16_t* Text, size_t Count, bool Stable);
  // A tag's content (between "<" and ">") is complete.
  void TagEnd(std::u16string_view Tag, bool Stable);
  void OpenTag(std::u16string_view Tag, bool Stable);
  void ParseAttributes(std::u16string_view Tag, size_t From, bool Stable);
  // Ref: the piece holds a reference to decode.
  void AddParsedText(TXMLText& Text, std::u16string_view Piece, bool Stable, bool Ref);
  void EndElement();
  void EndCData();
  void FlushTextToCurrent();
  bool LoadDecoded(const char* Bytes, size_t Size, IXMLUnicodeProgressNotifier* Notifier);
  // Records a load's outcome; returns whether it is Ok.
  bool Finish(TXMLLoadStatus Status, int64_t Offset = 0, int SystemError = 0);

  TXMLElement* FRootElement = nullptr;
  TXMLElement* FCurrentElement = nullptr;
  bool FEOF = false;
  std::u16string FData;
  std::u16string FTagScratch;
  int32_t FElementsOpen = 0;
  TDocType FDocType;
  TXMLAttribute FDummyAttrib;
  TXMLText FDummyText;
  std::vector<BookMark> FBookMarks;
  std::u16string FLastError;
  std::vector<TXMLElement*> FElementList;
  size_t FRegisterHoles = 0;
  bool FWriteDocType = true;
  TXMLEncoding FForcedEncoding = TXMLEncoding::None;
  TXMLParserState FParser;
  TXMLLoadResult FLoadResult;
  bool FWriteByteMarker = false;
  uint64_t FNextSerial = 1;
  std::unique_ptr<Pool> FPool;
};

}  // namespace tl
