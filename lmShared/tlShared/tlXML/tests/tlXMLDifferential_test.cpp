// Real XML files from the system's packages, read by expat as a second
// opinion. Every package file below 5 MB under /usr/share and /etc named
// *.xml, *.svg, *.xsl, *.xsd, *.ui, *.glade or *.policy that expat reads,
// that is UTF-8 and that holds neither entity declarations nor CDATA
// sections (which the model keeps as elements of their own) is loaded and
// saved: our tree must equal expat's, expat must read our save as the same
// tree (names, attributes as written, texts without surrounding blanks),
// xmllint must accept it, and saving what was read back from the second
// save on must give the same bytes. Feeding one character at a time must
// equal loading at once.
#include <expat.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tlEntityCodec.h"
#include "tlXMLUnicode.h"
#include "tl_codepage.h"

namespace {

struct Node {
  int depth;
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;
  bool operator==(const Node&) const = default;
};

struct ExpatState {
  std::vector<Node> nodes;
  std::vector<size_t> open;
  XML_Parser parser;
  // What keeps a file out of the comparison: a declared or an unknown entity,
  // or an encoding other than UTF-8.
  bool entities = false;
  bool utf8 = true;
  bool cdata = false;
};

void OnStart(void* data, const XML_Char* name, const XML_Char** atts) {
  auto* s = static_cast<ExpatState*>(data);
  Node n{static_cast<int>(s->open.size()), name, {}, {}};
  int specified = XML_GetSpecifiedAttributeCount(s->parser);
  for (int i = 0; i < specified; i += 2) n.attributes.emplace_back(atts[i], atts[i + 1]);
  s->open.push_back(s->nodes.size());
  s->nodes.push_back(std::move(n));
}

void OnEnd(void* data, const XML_Char*) {
  static_cast<ExpatState*>(data)->open.pop_back();
}

void OnText(void* data, const XML_Char* text, int len) {
  auto* s = static_cast<ExpatState*>(data);
  if (!s->open.empty()) s->nodes[s->open.back()].text.append(text, static_cast<size_t>(len));
}

void OnEntityDecl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                  const XML_Char*, const XML_Char*, const XML_Char*) {
  static_cast<ExpatState*>(data)->entities = true;
}

void OnCData(void* data) {
  static_cast<ExpatState*>(data)->cdata = true;
}

void OnSkippedEntity(void* data, const XML_Char*, int) {
  static_cast<ExpatState*>(data)->entities = true;
}

void OnXmlDecl(void* data, const XML_Char*, const XML_Char* encoding, int) {
  if (!encoding) return;
  std::string e(encoding);
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::toupper(c); });
  if (e != "UTF-8") static_cast<ExpatState*>(data)->utf8 = false;
}

// Texts are compared without their surrounding blanks: the writer puts line
// breaks between the children of an element without text.
std::string Stripped(const std::string& s) {
  const char* blanks = " \t\r\n";
  size_t a = s.find_first_not_of(blanks);
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(blanks) - a + 1);
}

void StripTexts(std::vector<Node>& nodes) {
  for (Node& n : nodes) n.text = Stripped(n.text);
}

struct ExpatResult {
  bool ok = false;
  bool entities = false;
  bool utf8 = true;
  bool cdata = false;
  std::string error;
};

ExpatResult ExpatRead(const std::string& bytes, std::vector<Node>& nodes) {
  ExpatState s;
  s.parser = XML_ParserCreate(nullptr);
  XML_SetUserData(s.parser, &s);
  XML_SetElementHandler(s.parser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(s.parser, OnText);
  XML_SetEntityDeclHandler(s.parser, OnEntityDecl);
  XML_SetSkippedEntityHandler(s.parser, OnSkippedEntity);
  XML_SetXmlDeclHandler(s.parser, OnXmlDecl);
  XML_SetCdataSectionHandler(s.parser, OnCData, nullptr);
  ExpatResult r;
  r.ok = XML_Parse(s.parser, bytes.data(), static_cast<int>(bytes.size()), 1) == XML_STATUS_OK;
  if (!r.ok) r.error = XML_ErrorString(XML_GetErrorCode(s.parser));
  r.entities = s.entities;
  r.cdata = s.cdata;
  r.utf8 = s.utf8 && bytes.compare(0, 2, "\xFF\xFE") != 0 && bytes.compare(0, 2, "\xFE\xFF") != 0;
  XML_ParserFree(s.parser);
  nodes = std::move(s.nodes);
  return r;
}

// The tree as the model holds it; false when it holds a CDATA section, which
// expat reads as text of the parent instead.
bool OurTree(const tl::TXMLUnicode& doc, std::vector<Node>& nodes) {
  bool plain = true;
  std::vector<std::pair<const tl::TXMLElement*, int>> stack;
  if (doc.Root()) stack.push_back({doc.Root(), 0});
  while (!stack.empty()) {
    auto [e, depth] = stack.back();
    stack.pop_back();
    if (e->IsCData()) plain = false;
    Node n{depth, win32::Utf16ToUtf8(e->Name()), {}, win32::Utf16ToUtf8(e->Text().Value())};
    for (int32_t i = 0; i < e->AttributeCount(); ++i)
      n.attributes.emplace_back(win32::Utf16ToUtf8(e->Attributes().GetValue(i)->Name()),
                                win32::Utf16ToUtf8(e->Attributes().GetValue(i)->Value()));
    nodes.push_back(std::move(n));
    for (auto it = e->Elements().rbegin(); it != e->Elements().rend(); ++it)
      stack.push_back({*it, depth + 1});
  }
  return plain;
}

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0;
}

// Runs a program without a shell; returns its exit status.
int RunProgram(const std::vector<std::string>& argv, const std::string& out = "/dev/null",
               const std::string& in = "/dev/null") {
  // The child would flush what the test has buffered a second time.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(in.c_str(), "r", stdin))
      _exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The first difference between two trees, empty when there is none.
std::string Difference(const std::vector<Node>& ours, const std::vector<Node>& theirs) {
  if (ours.size() != theirs.size())
    return std::to_string(ours.size()) + " elements against " + std::to_string(theirs.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    const Node& a = ours[i];
    const Node& b = theirs[i];
    const std::string at = "element " + std::to_string(i) + " <" + b.name + ">: ";
    if (a.name != b.name) return at + "name " + a.name;
    if (a.depth != b.depth) return at + "depth " + std::to_string(a.depth);
    if (a.attributes != b.attributes) {
      std::string s = at + "attributes";
      for (const auto& [n, v] : a.attributes) s += " " + n + "=\"" + v + "\"";
      return s + " against" + [&] {
        std::string t;
        for (const auto& [n, v] : b.attributes) t += " " + n + "=\"" + v + "\"";
        return t;
      }();
    }
    if (a.text != b.text) return at + "text \"" + a.text + "\" against \"" + b.text + "\"";
  }
  return {};
}

// Package files below this size take part.
constexpr uintmax_t kMaxBytes = 5 * 1024 * 1024;

bool XmlFileName(const std::filesystem::path& p) {
  static const char* const kExtensions[] = {".xml", ".svg",   ".xsl",   ".xsd",
                                            ".ui",  ".glade", ".policy"};
  const std::string ext = p.extension().string();
  return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                     [&](const char* e) { return ext == e; });
}

// The package files in range, by name; links are left out, so each file is
// read once.
std::vector<std::string> PackageXmlFiles() {
  std::vector<std::string> files;
  namespace fs = std::filesystem;
  for (const char* root : {"/usr/share", "/etc"}) {
    std::error_code ec;
    for (fs::recursive_directory_iterator
             it(root, fs::directory_options::skip_permission_denied, ec),
         end;
         it != end; it.increment(ec)) {
      if (ec) break;
      if (!XmlFileName(it->path()) || it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
      uintmax_t size = it->file_size(ec);
      if (!ec && size < kMaxBytes) files.push_back(it->path().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Files that the feeding comparison runs on (one character at a time).
const char* const kFeedFiles[] = {
    "/usr/share/mime/packages/freedesktop.org.xml", "/usr/share/X11/xkb/rules/evdev.xml",
    "/usr/share/X11/xkb/rules/base.extras.xml",     "/usr/share/xml/iso-codes/iso_3166-1.xml",
    "/usr/share/xml/iso-codes/iso_4217.xml",
};

// The document saved as a string; empty with the reason in error when the
// save failed.
std::string SavedText(tl::TXMLUnicode& doc, std::string& error) {
  std::string s;
  if (!doc.SaveToString(s)) error = "save failed: " + win32::Utf16ToUtf8(doc.LastError());
  return s;
}

std::string ResavedText(const std::string& saved, std::string& error) {
  tl::TXMLUnicode doc;
  if (!doc.LoadFromBuffer(saved.data(), static_cast<int32_t>(saved.size())))
    error = "cannot load our save: " + doc.LoadResult().Reason();
  return SavedText(doc, error);
}

// Our load of bytes against expat's tree theirs (texts without surrounding
// blanks): the first difference in our tree, in expat's reading of our save
// (saved) or between our second and third saves; empty when there is none.
std::string CompareWithExpat(const std::string& bytes, const std::vector<Node>& theirs,
                             std::string& saved) {
  tl::TXMLUnicode doc;
  if (!doc.LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size())))
    return "load: " + doc.LoadResult().Reason();
  if (!doc.EndOfInput().Ok()) return "end of input: " + doc.EndOfInput().Reason();
  std::vector<Node> ours;
  OurTree(doc, ours);
  StripTexts(ours);
  std::string fault = Difference(ours, theirs);
  if (!fault.empty()) return "our tree: " + fault;
  saved = SavedText(doc, fault);
  if (!fault.empty()) return fault;
  std::vector<Node> back;
  ExpatResult reread = ExpatRead(saved, back);
  if (!reread.ok) return "expat on our save: " + reread.error;
  StripTexts(back);
  fault = Difference(back, theirs);
  if (!fault.empty()) return "our save: " + fault;
  // The first save turns the line breaks between children into text; from
  // the second save on the bytes stay.
  const std::string second = ResavedText(saved, fault);
  if (fault.empty() && second != ResavedText(second, fault) && fault.empty())
    fault = "the second save differs from the third";
  return fault;
}

// One package file through the comparison: false when it takes no part
// (expat refuses it, or it holds what the comparison leaves out); fault
// tells the first difference, saved our save.
bool CheckPackageFile(const std::string& file, std::string& fault, std::string& saved) {
  const std::string bytes = ReadFile(file);
  std::vector<Node> theirs;
  ExpatResult read = ExpatRead(bytes, theirs);
  if (!read.ok || read.entities || !read.utf8 || read.cdata) return false;
  StripTexts(theirs);
  fault = CompareWithExpat(bytes, theirs, saved);
  return true;
}

class TempDir {
 public:
  TempDir() {
    char t[] = "/tmp/tlxmldiffXXXXXX";
    path_ = mkdtemp(t);
  }
  ~TempDir() { RunProgram({"rm", "-rf", path_}); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

TEST(XMLDifferential, PackageFilesSaveAsExpatReadsThem) {
  TempDir dir;
  std::vector<std::string> faults;
  std::vector<std::string> saves, sources;
  for (const std::string& file : PackageXmlFiles()) {
    std::string fault, saved;
    if (!CheckPackageFile(file, fault, saved)) continue;
    if (!fault.empty()) {
      faults.push_back(file + ": " + fault);
      continue;
    }
    const std::string name = dir.path() + "/" + std::to_string(saves.size()) + ".xml";
    std::ofstream(name, std::ios::binary) << saved;
    saves.push_back(name);
    sources.push_back(file);
  }
  for (const std::string& f : faults) ADD_FAILURE() << f;
  std::printf("%zu package files compared, %zu differ\n", saves.size() + faults.size(),
              faults.size());
  EXPECT_GE(saves.size() + faults.size(), 100u) << "too few package files installed";

  // xmllint takes many files per run: our saves in batches, each named in
  // its message when refused.
  constexpr size_t kBatch = 200;
  for (size_t i = 0; i < saves.size(); i += kBatch) {
    std::vector<std::string> argv{"xmllint", "--noout"};
    argv.insert(argv.end(), saves.begin() + static_cast<std::ptrdiff_t>(i),
                saves.begin() + static_cast<std::ptrdiff_t>(std::min(saves.size(), i + kBatch)));
    if (RunProgram(argv) == 0) continue;
    // Name the files whose saves it refused.
    for (size_t k = i; k < std::min(saves.size(), i + kBatch); ++k)
      EXPECT_EQ(RunProgram({"xmllint", "--noout", saves[k]}), 0) << "our save of " << sources[k];
  }
}

// Texts with apostrophes beside values, processing instructions with ">"
// in their text, and document types whose identifiers, or whose subset's
// comments, processing instructions and literals, hold the end markers: our
// tree and expat's reading of our save must be expat's tree.
TEST(XMLDifferential, InstructionsAndSubsetsReadAsExpatReadsThem) {
  const std::string items = "<config><item id=\"1\"/><item id='2'>x</item></config>";
  const std::string texts[] = {
      "<config><?editor don't touch?><item id=\"1\"/><item id=\"2\"/>"
      "<?editor it's generated?></config>",
      "<?editor it's here?>\n<a x='1' y=\"it's\" z = '\"q\"'><?pi don't?><b c=\n'd'/>e</a>",
      "<!DOCTYPE config [ <!-- an item holds [a, b] > c --> <!ELEMENT config (item*)> ]> " + items,
      "<!DOCTYPE config [ <!ENTITY e \"x ]> y\"> <!ENTITY f 'x ] > y'> ]>" + items,
      "<!DOCTYPE config [ <!ATTLIST item kind CDATA \"] >\"> <!ELEMENT item ANY> ]>" + items,
      "<!DOCTYPE config [ <?editor ]> it's ] > ?> <!ELEMENT config (item*)> ]>\n" + items,
      "<!DOCTYPE config [\n<!ELEMENT config (item*)>\n]\n>\n" + items,
      "<?pi a > b?><r><c/></r>",
      "<r><?pi a > b?><c/></r>",
      "<r><?pi x=\"?>\" ? > ?x> <c/> ?><c/>t</r>",
      "<!DOCTYPE r SYSTEM \"a[b\"><r>\"]><c/></r>",
      "<!DOCTYPE r PUBLIC \"x\" \"a>b\" [<!ELEMENT r ANY>]><r/>",
      "<!DOCTYPE config PUBLIC \"it's\" 'say \"]>\"' [ <!ELEMENT config (item*)> ]>" + items,
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::vector<Node> theirs;
    ExpatResult read = ExpatRead(text, theirs);
    ASSERT_TRUE(read.ok) << read.error;
    StripTexts(theirs);
    std::string saved;
    EXPECT_EQ(CompareWithExpat(text, theirs, saved), "");
  }
}

// The tool's load reads a processing instruction to its "?>" and a document
// type's identifiers whole, however the text is fed.
TEST(XMLDifferential, ToolLoadPassesOverInstructionsAndIdentifiers) {
  TempDir dir;
  const std::string tool = TLXML_TOOL;
  const std::string in = dir.path() + "/in.xml", out = dir.path() + "/out.txt";
  const std::pair<std::string, std::string> cases[] = {
      {"<?pi a > b?><r><c/></r>", "0 r\n1 c\n"},
      {"<r><?pi a > b?><c/></r>", "0 r\n1 c\n"},
      {"<!DOCTYPE r SYSTEM \"a[b\"><r>\"]><c/></r>", "0 r > &quot;]&gt;\n1 c\n"},
      {"<!DOCTYPE r PUBLIC \"x\" \"a>b\" [<!ELEMENT r ANY>]><r/>", "0 r\n"},
  };
  for (const auto& [text, lines] : cases) {
    SCOPED_TRACE(text);
    std::ofstream(in, std::ios::binary) << text;
    for (const std::string cmd : {"load", "feed"}) {
      ASSERT_EQ(RunProgram({tool, cmd, in}, out), 0) << cmd;
      EXPECT_EQ(ReadFile(out), lines) << cmd;
    }
  }
}

// A four-byte character at offsets around the decoder's first block edge
// through the tool's one-character feed, against its load. A two-byte
// character shifts where the decoder's eight-byte ASCII steps start.
TEST(XMLDifferential, FeedDecodesFourByteCharactersAtBlockEdges) {
  TempDir dir;
  const std::string tool = TLXML_TOOL;
  const std::string emoji = "\xF0\x9F\x98\x80";
  for (size_t shift = 0; shift < 8; ++shift) {
    for (size_t run = 1014; run < 1019; ++run) {
      SCOPED_TRACE(std::to_string(shift) + " " + std::to_string(run));
      const std::string in = dir.path() + "/emoji.xml";
      std::ofstream(in, std::ios::binary)
          << "<a>" + std::string(shift, 'x') + "\xC3\xA9" + std::string(run, 'x') + emoji + "</a>";
      const std::string load = dir.path() + "/load.txt", feed = dir.path() + "/feed.txt";
      ASSERT_EQ(RunProgram({tool, "load", in}, load), 0);
      ASSERT_EQ(RunProgram({tool, "feed", in}, feed), 0);
      EXPECT_TRUE(ReadFile(load) == ReadFile(feed));
      EXPECT_NE(ReadFile(feed).find(std::string(run, 'x') + emoji + "\n"), std::string::npos);
    }
  }
}

TEST(XMLDifferential, FeedingOneCharacterAtATimeEqualsLoadingAtOnce) {
  TempDir dir;
  const std::string tool = TLXML_TOOL;
  std::vector<std::string> files(std::begin(kFeedFiles), std::end(kFeedFiles));
  int checked = 0;
  for (const auto& file : files) {
    if (!Exists(file)) continue;
    ++checked;
    std::string load = dir.path() + "/load.txt", feed = dir.path() + "/feed.txt";
    ASSERT_EQ(RunProgram({tool, "load", file}, load), 0) << file;
    ASSERT_EQ(RunProgram({tool, "feed", file}, feed), 0) << file;
    std::string a = ReadFile(load), b = ReadFile(feed);
    EXPECT_GT(a.size(), 100u) << file;
    EXPECT_TRUE(a == b) << file;
  }
  EXPECT_GT(checked, 0);
}

// Runs the tool with its standard error in a file; returns the exit status.
int RunTool(const std::vector<std::string>& args, const std::string& err,
            const std::string& in = "/dev/null", const std::string& out = "/dev/null") {
  std::vector<std::string> argv{"sh", "-c", "exec \"$0\" \"$@\" 2>\"$ERR\"", TLXML_TOOL};
  argv.insert(argv.end(), args.begin(), args.end());
  ::setenv("ERR", err.c_str(), 1);
  return RunProgram(argv, out, in);
}

TEST(XMLDifferential, ToolRejectsBadInputWithAMessage) {
  TempDir dir;
  const std::string tool = TLXML_TOOL;
  const std::string err = dir.path() + "/err", bad = dir.path() + "/bad.xml";
  std::ofstream(bad) << "\r\n</a>";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"load", "/nonexistent.xml"},
       "tlxml: cannot load /nonexistent.xml: No such file or directory\n"},
      {{"load", dir.path()}, "tlxml: cannot load " + dir.path() + ": not a regular file\n"},
      {{"load", bad},
       "tlxml: cannot load " + bad + ": closing tag without an open element at offset 2\n"},
      {{"load", "-"}, "tlxml: cannot load -: closing tag without an open element at offset 2\n"},
      {{"save", bad, dir.path() + "/out.xml"},
       "tlxml: cannot load " + bad + ": closing tag without an open element at offset 2\n"},
      {{"feed", bad},
       "tlxml: cannot load " + bad + ": closing tag without an open element at offset 2\n"},
      {{"feed", "-"}, "tlxml: cannot load -: closing tag without an open element at offset 2\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RunTool(c.args, err, bad), 1) << c.args[1];
    EXPECT_EQ(ReadFile(err), c.message);
  }
  EXPECT_NE(RunProgram({tool, "value", "integer", "xyz!"}), 0);
  EXPECT_NE(RunProgram({tool, "bogus"}), 0);
  EXPECT_EQ(RunProgram({tool, "value", "integer", "1A"}), 0);
  EXPECT_EQ(RunProgram({tool, "value", "dword", "1A"}), 1);  // no bare hexadecimal fallback
}

// A text that ends inside a construct, or holds no element, is refused by
// every subcommand that loads, with one line telling what was left open and
// where it began; nothing is saved.
TEST(XMLDifferential, ToolRefusesATextLeftUnfinished) {
  TempDir dir;
  const std::string err = dir.path() + "/err", in = dir.path() + "/in.xml";
  const std::string out = dir.path() + "/out.xml";
  struct Case {
    std::string text;
    std::string reason;
  };
  const Case cases[] = {
      {"<a><b x=\"1", "the text ends inside a tag that began at line 1, offset 3"},
      {"<a x='1>'", "the text ends inside a tag that began at line 1, offset 0"},
      {"<a>\n<!-- note\n</a>", "the text ends inside a comment that began at line 2, offset 4"},
      {"<a>\n\r\n<![CDATA[ x ]]",
       "the text ends inside a CDATA section that began at line 3, offset 6"},
      {"<!DOCTYPE a [\n<!ELEMENT a ANY>\n] x >\n<a/>",
       "the text ends inside a document type declaration that began at line 1, offset 0"},
      {"<?xml version=\"1.0\"?>\n<!DOCTYPE a",
       "the text ends inside a document type declaration that began at line 2, offset 22"},
      // Offsets count UTF-16 units, not bytes.
      {"<a>\xC3\xA9\xF0\x9F\x98\x80\n<b",
       "the text ends inside a tag that began at line 2, offset 7"},
      {"<?xml version=\"1.0\"?>\n<!-- only a comment -->\n", "the text holds no element"},
      {"", "the text holds no element"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(in, std::ios::binary) << c.text;
    for (const std::string& from : {in, std::string("-")}) {
      const std::string line = "tlxml: cannot load " + from + ": " + c.reason + "\n";
      for (const std::string cmd : {"load", "feed", "path"}) {
        std::vector<std::string> args{cmd, from};
        if (cmd == "path") args.push_back("a");
        EXPECT_EQ(RunTool(args, err, in), 1) << cmd << " " << from;
        EXPECT_EQ(ReadFile(err), line) << cmd << " " << from;
      }
      EXPECT_EQ(RunTool({"save", from, out}, err, in), 1) << from;
      EXPECT_EQ(ReadFile(err), line) << "save " << from;
      EXPECT_FALSE(Exists(out));
    }
  }
}

TEST(XMLDifferential, ToolSubcommands) {
  TempDir dir;
  const std::string tool = TLXML_TOOL;
  const std::string in = dir.path() + "/in", out = dir.path() + "/out";
  auto write = [&](const std::string& text) { std::ofstream(in, std::ios::binary) << text; };
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string output;
  };
  const Case cases[] = {
      {{"entities"}, "a &lt; &amp;amp; &#65;&#x41; &Amp; &", "a < &amp; AA &Amp; &"},
      {{"base64", "encode"}, "hello", "aGVsbG8="},
      {{"base64", "decode"}, "aGVsbG8=", "hello"},
      {{"value", "integer", " 1A "}, "", "26\n"},
      {{"value", "bool", "true"}, "", "0\n"},
      {{"value", "float", "0.5"}, "", "0.5\n"},
      {{"value", "datetime", "01-02-2021 12:00:00"}, "", "01-02-2021 12:00:00\n"},
  };
  for (const auto& c : cases) {
    write(c.input);
    std::vector<std::string> argv{tool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(RunProgram(argv, out, in), 0) << c.args[0];
    EXPECT_EQ(ReadFile(out), c.output) << c.args[0];
  }
  const std::string doc = dir.path() + "/d.xml";
  std::ofstream(doc)
      << "<r><list><item id=\"1\">a</item><item id=\"2\">b &amp; c</item></list></r>";
  ASSERT_EQ(RunProgram({tool, "path", doc, "list\\item<id=2>"}, out), 0);
  EXPECT_EQ(ReadFile(out), "b &amp; c\n");
  EXPECT_NE(RunProgram({tool, "path", doc, "list\\item<3>"}, out), 0);
  for (const std::string& from : {doc, std::string("-")}) {
    ASSERT_EQ(RunProgram({tool, "load", from}, out, doc), 0) << from;
    EXPECT_EQ(ReadFile(out), "0 r\n1 list\n2 item id=\"1\" > a\n2 item id=\"2\" > b &amp; c\n");
  }
  const std::string saved = dir.path() + "/s.xml";
  ASSERT_EQ(RunProgram({tool, "save", doc, saved}), 0);
  EXPECT_EQ(
      ReadFile(saved),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<r>\r\n<list>\r\n<item id=\"1\">a</item>\r\n"
      "<item id=\"2\">b &amp; c</item>\r\n</list>\r\n</r>");
}
