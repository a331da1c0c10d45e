// tlxml: load, save, feed and look up XML documents, decode entities, code
// Base64 and read typed values, so that outside programs can drive the stack.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tlBase64.h"
#include "tlEntityCodec.h"
#include "tlXMLFormat.h"
#include "tlXMLParse.h"
#include "tlXMLReaders.h"
#include "tlXMLUnicode.h"
#include "tl_codepage.h"
#include "tlxml_dump.h"
#include "tlxml_packets.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int Usage() {
  std::cerr
      << "usage: tlxml load FILE | save IN OUT | feed FILE | entities | base64 encode|decode |\n"
         "             path FILE PATH | value KIND TEXT |\n"
         "             serve PORT [--idle MS] [--sweep MS] [--max-total BYTES]\n"
         "                   [--send-timeout MS] [--max-queued N] [--max-queued-bytes BYTES] |\n"
         "             send HOST PORT FILE [--attach FILE]... [--stream FILE] [--timeout MS]\n"
         "KIND: integer int64 dword dwordhex bool float datetime guid\n"
         "FILE, IN: - reads standard input\n";
  return kExitUsage;
}

int Fail(const std::string& message) {
  std::cerr << "tlxml: " << message << "\n";
  return kExitFailure;
}

bool ReadFile(const std::string& name, std::string& bytes) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::string ReadStdin() {
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

// The bytes of FILE, or of standard input for "-"; false with the reason.
bool ReadInput(const std::string& file, std::string& bytes, std::string& reason) {
  if (file == "-") {
    bytes = ReadStdin();
    if (std::cin.bad()) {
      reason = "cannot read standard input";
      return false;
    }
    return true;
  }
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    reason = "not a regular file";
    return false;
  }
  if (!ReadFile(file, bytes)) {
    reason = std::strerror(errno);
    return false;
  }
  return true;
}

// Where a construct left open at the end of the text began: "line L,
// offset N" (N in UTF-16 units of the text, as the load result counts).
std::string Where(std::u16string_view text, int64_t offset) {
  const size_t end = std::min(text.size(), static_cast<size_t>(offset));
  const auto lines =
      std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), u'\n');
  return "line " + std::to_string(lines + 1) + ", offset " + std::to_string(offset);
}

// The text has ended: false with the reason when it ends inside a tag,
// comment, CDATA section or document type declaration, or holds no element.
// Text: the bytes the document was loaded from, to tell the line.
bool Complete(const tl::TXMLUnicode& doc, const std::string& bytes, std::string& reason) {
  const tl::TXMLLoadResult end = doc.EndOfInput();
  if (end.Ok()) return true;
  reason = end.Reason();
  if (end.Status != tl::TXMLLoadStatus::NoElement)
    reason += " that began at " + Where(tl::DecodeXMLBytes(bytes), end.Offset);
  return false;
}

// A failed load's reason, with where in the text where the text itself was
// at fault.
std::string FailedLoad(const tl::TXMLLoadResult& result) {
  std::string reason = result.Reason();
  switch (result.Status) {
    case tl::TXMLLoadStatus::UnopenedClosing:
    case tl::TXMLLoadStatus::Stopped:
    case tl::TXMLLoadStatus::OutOfMemory:
      reason += " at offset " + std::to_string(result.Offset);
      break;
    default:
      break;
  }
  return reason;
}

// Loads FILE ("-": standard input) with the document's loaders; false with
// the reason, and where in the text when the text itself was at fault.
bool LoadDocument(const std::string& file, tl::TXMLUnicode& doc, std::string& reason) {
  std::string bytes;
  bool loaded;
  if (file == "-") {
    bytes = ReadStdin();
    if (std::cin.bad()) {
      reason = "cannot read standard input";
      return false;
    }
    std::istringstream in(bytes);
    loaded = doc.LoadFromStream(in);
  } else {
    loaded = doc.LoadFromFile(file);
  }
  if (loaded) {
    if (doc.EndOfInput().Ok()) return true;
    // Only now is the text needed again, to tell the line.
    if (file != "-" && !ReadInput(file, bytes, reason)) return false;
    return Complete(doc, bytes, reason);
  }
  reason = FailedLoad(doc.LoadResult());
  return false;
}

int Load(const std::string& file) {
  tl::TXMLUnicode doc;
  std::string reason;
  if (!LoadDocument(file, doc, reason)) return Fail("cannot load " + file + ": " + reason);
  std::cout << tlxml::DumpTree(doc);
  return kExitOk;
}

int Feed(const std::string& file) {
  std::string bytes;
  std::string reason;
  if (!ReadInput(file, bytes, reason)) return Fail("cannot read " + file + ": " + reason);
  tl::TXMLUnicode doc;
  try {
    for (char16_t c : tl::DecodeXMLBytes(bytes)) doc.LoadFromChar(c);
  } catch (const tl::EXMLParseError& e) {
    const tl::TXMLLoadResult failed{tl::TXMLLoadStatus::UnopenedClosing, e.Offset()};
    return Fail("cannot load " + file + ": " + FailedLoad(failed));
  } catch (const std::exception& e) {
    return Fail("cannot load " + file + ": " + e.what());
  }
  if (!Complete(doc, bytes, reason)) return Fail("cannot load " + file + ": " + reason);
  std::cout << tlxml::DumpTree(doc);
  return kExitOk;
}

int Save(const std::string& in, const std::string& out) {
  tl::TXMLUnicode doc;
  std::string reason;
  if (!LoadDocument(in, doc, reason)) return Fail("cannot load " + in + ": " + reason);
  if (!doc.SaveToFile(out))
    return Fail("cannot save " + out + ": " + win32::Utf16ToUtf8(doc.LastError()));
  return kExitOk;
}

int Path(const std::string& file, const std::string& path) {
  tl::TXMLUnicode doc;
  std::string reason;
  if (!LoadDocument(file, doc, reason)) return Fail("cannot load " + file + ": " + reason);
  tl::TXMLElement* e = doc.ByPathIndexed(win32::Utf8ToUtf16(path), false);
  if (!e) return Fail("no element at " + path);
  std::cout << tlxml::EscapeLine(e->Text().Value()) << "\n";
  return kExitOk;
}

int Entities() {
  std::cout << win32::Utf16ToUtf8(tl::DecodeEntities(win32::Utf8ToUtf16(ReadStdin())));
  return kExitOk;
}

int Base64(const std::string& how) {
  std::string in = ReadStdin();
  if (how == "encode") {
    std::cout << tl::Base64Encode(in);
  } else if (how == "decode") {
    std::cout << tl::Base64Decode(in);
  } else {
    return Usage();
  }
  return kExitOk;
}

// Reads TEXT as the kind's text reader would (hexadecimal fallback where it
// has one) and writes the value back in the kind's fixed form.
int Value(const std::string& kind, const std::string& text8) {
  std::u16string text = win32::Utf8ToUtf16(text8);
  std::u16string trimmed(tl::XMLTrim(text));
  std::u16string out;
  bool ok = false;
  if (kind == "integer") {
    int32_t v = 0;
    ok = tl::XMLTryStrToInt(trimmed, v) || tl::XMLTryHexToInt(trimmed, v);
    out = tl::XMLIntToStr(v);
  } else if (kind == "int64") {
    int64_t v = 0;
    ok = tl::XMLTryStrToInt64(trimmed, v) || tl::XMLTryHexToInt64(trimmed, v);
    out = tl::XMLIntToStr(v);
  } else if (kind == "dword") {
    int64_t v = 0;
    ok = tl::XMLTryStrToInt64(trimmed, v);
    out = tl::XMLUIntToStr(static_cast<uint32_t>(v));
  } else if (kind == "dwordhex") {
    int64_t v = 0;
    ok = tl::XMLTryHexToInt64(trimmed, v);
    out = tl::XMLIntToHex(static_cast<uint32_t>(v));
  } else if (kind == "bool") {
    ok = !text.empty();
    out = tl::XMLBoolToStr(tl::XMLTextAsBool(text, false));
  } else if (kind == "float") {
    double v = 0;
    ok = tl::XMLTryStrToFloat(text, v);
    out = tl::XMLFloatToStr(v);
  } else if (kind == "datetime") {
    tl::TDateTime v = 0;
    ok = tl::XMLTryStrToDateTime(text, v);
    out = tl::XMLDateTimeToStr(v);
  } else if (kind == "guid") {
    tl::TGUID v;
    ok = tl::XMLTryStrToGUID(text, v);
    out = tl::XMLGUIDToStr(v);
  } else {
    return Usage();
  }
  if (!ok) return Fail("not a " + kind + " value: " + text8);
  std::cout << win32::Utf16ToUtf8(out) << "\n";
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  if (argc < 2) return Usage();
  std::string cmd = argv[1];
  try {
    if (cmd == "load" && argc == 3) return Load(argv[2]);
    if (cmd == "feed" && argc == 3) return Feed(argv[2]);
    if (cmd == "save" && argc == 4) return Save(argv[2], argv[3]);
    if (cmd == "path" && argc == 4) return Path(argv[2], argv[3]);
    if (cmd == "entities" && argc == 2) return Entities();
    if (cmd == "base64" && argc == 3) return Base64(argv[2]);
    if (cmd == "value" && argc == 4) return Value(argv[2], argv[3]);
    if (cmd == "serve" || cmd == "send") {
      const std::vector<std::string> args(argv + 2, argv + argc);
      const int rc = cmd == "serve" ? tlxml::Serve(args) : tlxml::Send(args);
      return rc == kExitUsage ? Usage() : rc;
    }
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return Usage();
}
