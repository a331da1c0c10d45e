// Real XML files from the system's packages, read by expat as a second
// opinion: our tree must equal expat's reading projected onto the model
// (names, specified attributes in order, and each element's own text, where
// the model also keeps the decoded content of comments inside the element). Our
// saved text must read back equal through expat and pass xmllint; feeding
// one character at a time must equal loading at once.
#include <expat.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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

void OnComment(void* data, const XML_Char* text) {
  auto* s = static_cast<ExpatState*>(data);
  // The model keeps a comment's content as text, with references decoded.
  if (!s->open.empty())
    s->nodes[s->open.back()].text.append(
        win32::Utf16ToUtf8(tl::DecodeEntities(win32::Utf8ToUtf16(text))));
}

bool ExpatRead(const std::string& bytes, std::vector<Node>& nodes, std::string& error) {
  ExpatState s;
  s.parser = XML_ParserCreate(nullptr);
  XML_SetUserData(s.parser, &s);
  XML_SetElementHandler(s.parser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(s.parser, OnText);
  XML_SetCommentHandler(s.parser, OnComment);
  bool ok = XML_Parse(s.parser, bytes.data(), static_cast<int>(bytes.size()), 1) == XML_STATUS_OK;
  if (!ok) error = XML_ErrorString(XML_GetErrorCode(s.parser));
  XML_ParserFree(s.parser);
  nodes = std::move(s.nodes);
  return ok;
}

std::vector<Node> OurTree(const tl::TXMLUnicode& doc) {
  std::vector<Node> nodes;
  std::vector<std::pair<const tl::TXMLElement*, int>> stack;
  if (doc.Root()) stack.push_back({doc.Root(), 0});
  while (!stack.empty()) {
    auto [e, depth] = stack.back();
    stack.pop_back();
    Node n{depth, win32::Utf16ToUtf8(e->Name()), {}, win32::Utf16ToUtf8(e->Text().Value())};
    for (int32_t i = 0; i < e->AttributeCount(); ++i)
      n.attributes.emplace_back(win32::Utf16ToUtf8(e->Attributes().GetValue(i)->Name()),
                                win32::Utf16ToUtf8(e->Attributes().GetValue(i)->Value()));
    nodes.push_back(std::move(n));
    for (auto it = e->Elements().rbegin(); it != e->Elements().rend(); ++it)
      stack.push_back({*it, depth + 1});
  }
  return nodes;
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

void ExpectSameTrees(const std::vector<Node>& ours, const std::vector<Node>& theirs,
                     const std::string& what) {
  ASSERT_EQ(ours.size(), theirs.size()) << what;
  for (size_t i = 0; i < ours.size(); ++i) {
    ASSERT_EQ(ours[i].name, theirs[i].name) << what << " element " << i;
    ASSERT_EQ(ours[i].attributes, theirs[i].attributes)
        << what << " element " << i << " " << ours[i].name;
    ASSERT_EQ(ours[i].text, theirs[i].text) << what << " element " << i << " " << ours[i].name;
    ASSERT_EQ(ours[i].depth, theirs[i].depth) << what << " element " << i;
  }
}

// Files whose tags separate names and attributes by spaces, which the
// model's dialect reads as XML does.
const char* const kXmlFiles[] = {
    "/usr/share/mime/packages/freedesktop.org.xml",
    "/usr/share/X11/xkb/rules/evdev.xml",
    "/usr/share/X11/xkb/rules/base.extras.xml",
};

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

TEST(XMLDifferential, LoadMatchesExpatAndSaveReadsBackEqual) {
  TempDir dir;
  int checked = 0;
  for (const char* file : kXmlFiles) {
    if (!Exists(file)) continue;
    ++checked;
    std::string bytes = ReadFile(file);
    std::vector<Node> theirs;
    std::string error;
    ASSERT_TRUE(ExpatRead(bytes, theirs, error)) << file << ": " << error;
    tl::TXMLUnicode doc;
    ASSERT_TRUE(doc.LoadFromFile(file)) << file;
    std::vector<Node> ours = OurTree(doc);
    ExpectSameTrees(ours, theirs, file);

    std::string saved = dir.path() + "/saved.xml";
    ASSERT_TRUE(doc.SaveToFile(saved)) << win32::Utf16ToUtf8(doc.LastError());
    std::vector<Node> back;
    ASSERT_TRUE(ExpatRead(ReadFile(saved), back, error)) << file << " saved: " << error;
    ExpectSameTrees(ours, back, std::string(file) + " saved");
    EXPECT_EQ(RunProgram({"xmllint", "--noout", saved}), 0) << file;
  }
  EXPECT_GT(checked, 0) << "none of the package files is installed";
}

TEST(XMLDifferential, FeedingOneCharacterAtATimeEqualsLoadingAtOnce) {
  TempDir dir;
  const std::string tool = TLXML_TOOL;
  std::vector<std::string> files(std::begin(kXmlFiles), std::end(kXmlFiles));
  for (const char* f :
       {"/usr/share/xml/iso-codes/iso_3166-1.xml", "/usr/share/xml/iso-codes/iso_4217.xml"})
    files.push_back(f);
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

TEST(XMLDifferential, ToolRejectsBadInputWithAMessage) {
  const std::string tool = TLXML_TOOL;
  EXPECT_NE(RunProgram({tool, "load", "/nonexistent.xml"}), 0);
  EXPECT_NE(RunProgram({tool, "value", "integer", "xyz!"}), 0);
  EXPECT_NE(RunProgram({tool, "bogus"}), 0);
  EXPECT_EQ(RunProgram({tool, "value", "integer", "1A"}), 0);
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
  ASSERT_EQ(RunProgram({tool, "load", doc}, out), 0);
  EXPECT_EQ(ReadFile(out), "0 r\n1 list\n2 item id=\"1\" > a\n2 item id=\"2\" > b &amp; c\n");
  const std::string saved = dir.path() + "/s.xml";
  ASSERT_EQ(RunProgram({tool, "save", doc, saved}), 0);
  EXPECT_EQ(
      ReadFile(saved),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<r>\r\n<list>\r\n<item id=\"1\">a</item>\r\n"
      "<item id=\"2\">b &amp; c</item>\r\n</list>\r\n</r>");
}
