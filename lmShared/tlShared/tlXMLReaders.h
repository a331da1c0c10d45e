// The typed readers of element texts and attribute values. Each takes a
// Default that it returns when the text gives no value; none ever fails.
// Readers that take the value by reference store the trimmed text back into
// it before they read, as the text and attribute classes keep it.
#pragma once

#include <cstdint>
#include <string>

#include "tlDateTime.h"
#include "tlStringTools.h"

namespace tl {

// Element texts.
std::u16string XMLTextAsString(const std::u16string& Text, const std::u16string& Default);
std::string XMLTextAsAnsiString(const std::u16string& Text, const std::u16string& Default);
std::u16string XMLTextAsWideString(const std::u16string& Text, const std::u16string& Default);
const char16_t* XMLTextAsPChar(const std::u16string& Text, const char16_t* Default);
int32_t XMLTextAsInteger(std::u16string& Text, int32_t Default);
uint32_t XMLTextAsDWORD(std::u16string& Text, uint32_t Default);
uint32_t XMLTextAsDWORDHex(std::u16string& Text, uint32_t Default);
int64_t XMLTextAsInt64(std::u16string& Text, int64_t Default);
bool XMLTextAsBool(const std::u16string& Text, bool Default);
double XMLTextAsFloat(const std::u16string& Text, double Default);
TDateTime XMLTextAsDateTime(const std::u16string& Text, TDateTime Default);
std::u16string XMLTextAsBase64String(const std::u16string& Text, const std::u16string& Default);
bool XMLTextAsGUID(const std::u16string& Text, TGUID& GUID);
// The GUID Default points to (all zeros when it is null) when Text holds none.
TGUID XMLTextAsGUID(const std::u16string& Text, const TGUID* Default);

// Attribute values: no trimming except where a reader stores.
std::u16string XMLAttribAsString(const std::u16string& Value, const std::u16string& Default);
int32_t XMLAttribAsInteger(const std::u16string& Value, int32_t Default);
int64_t XMLAttribAsInt64(std::u16string& Value, int64_t Default);
uint32_t XMLAttribAsDWORD(std::u16string& Value, uint32_t Default);
uint32_t XMLAttribAsDWORDHex(std::u16string& Value, uint32_t Default);
bool XMLAttribAsBool(const std::u16string& Value, bool Default);
float XMLAttribAsSingle(const std::u16string& Value, float Default);
double XMLAttribAsFloat(const std::u16string& Value, double Default);
TGUID XMLAttribAsGUID(const std::u16string& Value, const TGUID* Default);

}  // namespace tl
