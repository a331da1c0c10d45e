// The interface that XML-producing code is written against: a builder that
// opens elements, adds attributes and typed leaf elements, closes elements
// and saves the document. The document class implements it; callers never
// name that class.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "tlDateTime.h"
#include "tlStringTools.h"

namespace tl {

// Red in the low byte, then green, then blue; the high byte is not a colour.
using TColor = uint32_t;

// The virtual operations keep this order; an implementation may add its own
// behind them.
//
// A string literal would otherwise pick the Boolean overloads (a pointer
// converts to bool before it converts to a string), so the text overloads
// also take plain character pointers. A class that overrides AddAttrib or
// WriteElement must bring those in with `using TXMLBase::AddAttrib;` and
// `using TXMLBase::WriteElement;`.
class TXMLBase {
 public:
  virtual ~TXMLBase() = default;

  // One attribute on the current element, its value as text.
  virtual void AddAttrib(const std::u16string& Name, const std::u16string& Value) = 0;
  virtual void AddAttrib(const std::u16string& Name, bool Value) = 0;
  virtual void AddAttrib(const std::u16string& Name, int32_t Value) = 0;
  virtual void AddAttrib(const std::u16string& Name, double Value) = 0;
  virtual void AddAttrib(const std::u16string& Name, double Value, int32_t Digits) = 0;
  virtual void AddAttrib(const std::u16string& Name, int64_t Value) = 0;
  virtual void AddAttrib(const std::u16string& Name, const TGUID& Value) = 0;
  virtual void AddAttribColor(const std::u16string& Name, TColor Value) = 0;
  virtual void AddAttribHex(const std::u16string& Name, int32_t Value) = 0;

  // Opens a child of the current element (the root when there is none) with
  // Value as its text and makes it current; CloseElement makes its parent
  // current again.
  virtual void CreateElement(const std::u16string& Name, const std::u16string& Value) = 0;
  virtual void CloseElement() = 0;

  // One leaf child of the current element, the value as its text; the
  // current element stays.
  virtual void WriteElement(const std::u16string& Name, const std::u16string& Value) = 0;
  // Value is 8-bit text in the ANSI code page.
  virtual void WriteElement(const std::u16string& Name, const std::string& Value) = 0;
  virtual void WriteElement(const std::u16string& Name, int32_t Value) = 0;
  virtual void WriteElement(const std::u16string& Name, int64_t Value) = 0;
  virtual void WriteElement(const std::u16string& Name, uint32_t Value) = 0;
  virtual void WriteElement(const std::u16string& Name, double Value) = 0;
  virtual void WriteElement(const std::u16string& Name, bool Value) = 0;
  virtual void WriteElement(const std::u16string& Name, uint16_t Value) = 0;
  virtual void WriteElement(const std::u16string& Name, const TGUID& Value) = 0;
  virtual void WriteHex(const std::u16string& Name, uint32_t Value) = 0;
  virtual void WriteHex(const std::u16string& Name, int64_t Value) = 0;
  virtual void WriteDateTime(const std::u16string& Name, TDateTime Value) = 0;

  // Writes the whole document at the stream's position; true when all of it
  // was written.
  virtual bool SaveToStream(std::ostream& Stream) = 0;

  void AddAttrib(const std::u16string& Name, const char16_t* Value) {
    AddAttrib(Name, std::u16string(Value));
  }
  void WriteElement(const std::u16string& Name, const char16_t* Value) {
    WriteElement(Name, std::u16string(Value));
  }
  void WriteElement(const std::u16string& Name, const char* Value) {
    WriteElement(Name, std::string(Value));
  }
};

}  // namespace tl
