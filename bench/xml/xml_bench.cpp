// XML benchmark: parse (bytes in memory to a tree) and write (tree to bytes
// in memory) with our document, pugixml, tinyxml2 and libxml2 on the same
// real documents from the system's packages. Prints MB/s of input (parse) or
// output (write) bytes, the median of several rounds, and ours/reference.
//
// Before timing, each parser's tree is counted (elements, attributes): a
// reference that read a different tree gets no ratio. Peak memory per
// document is measured in a fresh child process per parser: the growth of the
// resident set's high-water mark (VmHWM) over the resident set just before
// the parse, taken with the tree still held.
//
// Our parse includes decoding UTF-8 into the UTF-16 the model keeps, and our
// write encodes it back; the references keep UTF-8 throughout.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/wait.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "../bench_args.h"
#include "tlXMLUnicode.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 7;
constexpr double kMB = 1024.0 * 1024.0;

const char* const kFiles[] = {
    "/usr/share/mime/packages/freedesktop.org.xml",
    "/usr/share/X11/xkb/rules/evdev.xml",
    "/usr/share/xml/iso-codes/iso_639-3.xml",
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// MB/s of `bytes` per round, median over rounds; `run` does one round.
double Rate(size_t bytes, const std::function<void()>& run) {
  run();  // warm up
  std::vector<double> rates;
  for (int i = 0; i < kRounds; ++i) {
    auto t0 = Clock::now();
    run();
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    rates.push_back(static_cast<double>(bytes) / kMB / s);
  }
  return Median(rates);
}

struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override {
    out.append(static_cast<const char*>(data), size);
  }
};

// Elements and attributes of a parsed tree.
struct Counts {
  long elements = 0;
  long attributes = 0;
  bool operator==(const Counts&) const = default;
};

Counts CountOurs(const tl::TXMLUnicode& doc) {
  Counts c;
  std::vector<const tl::TXMLElement*> stack;
  if (doc.Root()) stack.push_back(doc.Root());
  while (!stack.empty()) {
    const tl::TXMLElement* e = stack.back();
    stack.pop_back();
    if (e->IsCData()) continue;  // text to the references
    ++c.elements;
    c.attributes += e->AttributeCount();
    for (const tl::TXMLElement* child : e->Elements()) stack.push_back(child);
  }
  return c;
}

Counts CountPugi(const pugi::xml_document& doc) {
  struct Walker : pugi::xml_tree_walker {
    Counts c;
    bool for_each(pugi::xml_node& n) override {
      if (n.type() == pugi::node_element) {
        ++c.elements;
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) ++c.attributes;
      }
      return true;
    }
  } w;
  const_cast<pugi::xml_document&>(doc).traverse(w);
  return w.c;
}

Counts CountTiny(const tinyxml2::XMLDocument& doc) {
  Counts c;
  std::vector<const tinyxml2::XMLElement*> stack;
  if (doc.RootElement()) stack.push_back(doc.RootElement());
  while (!stack.empty()) {
    const tinyxml2::XMLElement* e = stack.back();
    stack.pop_back();
    ++c.elements;
    for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) ++c.attributes;
    for (const tinyxml2::XMLElement* k = e->FirstChildElement(); k; k = k->NextSiblingElement())
      stack.push_back(k);
  }
  return c;
}

Counts CountLibxml(xmlDocPtr doc) {
  Counts c;
  std::vector<xmlNodePtr> stack;
  if (xmlNodePtr root = doc ? xmlDocGetRootElement(doc) : nullptr) stack.push_back(root);
  while (!stack.empty()) {
    xmlNodePtr e = stack.back();
    stack.pop_back();
    ++c.elements;
    for (xmlAttrPtr a = e->properties; a; a = a->next) ++c.attributes;
    for (xmlNodePtr k = e->children; k; k = k->next)
      if (k->type == XML_ELEMENT_NODE) stack.push_back(k);
  }
  return c;
}

const char* const kParsers[] = {"ours", "pugixml", "tinyxml2", "libxml2"};

// Parses bytes with one parser and returns its tree's counts; the tree is
// kept until Release so that a memory probe sees it whole.
struct Held {
  tl::TXMLUnicode ours;
  pugi::xml_document pugi;
  tinyxml2::XMLDocument tiny;
  xmlDocPtr lx = nullptr;
  ~Held() {
    if (lx) xmlFreeDoc(lx);
  }
};

Counts ParseWith(int parser, const std::string& bytes, Held& held) {
  switch (parser) {
    case 0:
      held.ours.LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
      return CountOurs(held.ours);
    case 1:
      held.pugi.load_buffer(bytes.data(), bytes.size());
      return CountPugi(held.pugi);
    case 2:
      held.tiny.Parse(bytes.data(), bytes.size());
      return CountTiny(held.tiny);
    default:
      held.lx = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, 0);
      return CountLibxml(held.lx);
  }
}

// A field of /proc/self/status in KB: VmRSS (resident now) or VmHWM (its
// high-water mark, which, unlike getrusage's, starts afresh at exec).
long StatusKB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
      return std::stol(line.substr(n + 1));
  return -1;
}

// Read in one allocation of the exact size, so that no freed growth step
// raises the high-water mark before the parse.
std::string ReadAll(const char* file) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Child mode: parse FILE with one parser and print the peak growth in KB.
int Probe(const char* parser, const char* file) {
  int which = -1;
  for (int i = 0; i < 4; ++i)
    if (std::strcmp(parser, kParsers[i]) == 0) which = i;
  if (which < 0) return 2;
  xmlInitParser();
  std::string bytes = ReadAll(file);
  long before = StatusKB("VmRSS");
  {
    Held held;
    ParseWith(which, bytes, held);
    std::printf("%ld\n", StatusKB("VmHWM") - before);
  }
  return 0;
}

// Peak memory of one parser on FILE, in a child process of its own.
long PeakKB(const char* self, int parser, const char* file) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execl(self, self, "--peak", kParsers[parser], file, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[64];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty()) return -1;
  return std::stol(out);
}

// A ratio only where the reference read the same tree.
void Row(const char* what, double ours, double ref, const char* name, bool same) {
  if (same)
    std::printf("  %-6s ours %8.1f MB/s  %-9s %8.1f MB/s  ours/%s %.2f\n", what, ours, name, ref,
                name, ours / ref);
  else
    std::printf("  %-6s ours %8.1f MB/s  %-9s %8.1f MB/s  different tree: no ratio\n", what, ours,
                name, ref);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) return Probe(argv[2], argv[3]);
  bench_args::NoArguments(
      argc, argv,
      "usage: bench_xml\n"
      "       bench_xml --peak PARSER FILE  (one parser's peak memory, in KB)\n");
  xmlInitParser();
  for (const char* file : kFiles) {
    std::ifstream in(file, std::ios::binary);
    if (!in) continue;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("%s (%.1f KB)\n", file, bytes.size() / 1024.0);

    // The trees first: counts, and whether each reference read ours.
    Counts counts[4];
    for (int p = 0; p < 4; ++p) {
      Held held;
      counts[p] = ParseWith(p, bytes, held);
    }
    bool same[4];
    for (int p = 0; p < 4; ++p) {
      same[p] = counts[p] == counts[0];
      std::printf("  tree   %-9s %ld elements %ld attributes%s\n", kParsers[p], counts[p].elements,
                  counts[p].attributes, same[p] ? "" : "  (differs from ours)");
    }
    long peak[4];
    for (int p = 0; p < 4; ++p) peak[p] = PeakKB(argv[0], p, file);
    for (int p = 1; p < 4; ++p) {
      if (same[p] && peak[0] > 0 && peak[p] > 0)
        std::printf("  memory ours %8ld KB    %-9s %8ld KB    ours/%s %.2f\n", peak[0], kParsers[p],
                    peak[p], kParsers[p],
                    static_cast<double>(peak[0]) / static_cast<double>(peak[p]));
      else
        std::printf("  memory ours %8ld KB    %-9s %8ld KB    no ratio\n", peak[0], kParsers[p],
                    peak[p]);
    }

    double ours = Rate(bytes.size(), [&] {
      tl::TXMLUnicode doc;
      doc.LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    });
    double pugi = Rate(bytes.size(), [&] {
      pugi::xml_document doc;
      doc.load_buffer(bytes.data(), bytes.size());
    });
    double tiny = Rate(bytes.size(), [&] {
      tinyxml2::XMLDocument doc;
      doc.Parse(bytes.data(), bytes.size());
    });
    double lx = Rate(bytes.size(), [&] {
      xmlDocPtr doc =
          xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, 0);
      xmlFreeDoc(doc);
    });
    Row("parse", ours, pugi, "pugixml", same[1]);
    Row("parse", ours, tiny, "tinyxml2", same[2]);
    Row("parse", ours, lx, "libxml2", same[3]);

    tl::TXMLUnicode doc;
    doc.LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    std::string saved;
    doc.SaveToString(saved);
    double oursW = Rate(saved.size(), [&] {
      std::string s;
      doc.SaveToString(s);
    });
    pugi::xml_document pdoc;
    pdoc.load_buffer(bytes.data(), bytes.size());
    StringWriter probe;
    pdoc.save(probe, "", pugi::format_raw);
    double pugiW = Rate(probe.out.size(), [&] {
      StringWriter w;
      pdoc.save(w, "", pugi::format_raw);
    });
    tinyxml2::XMLDocument tdoc;
    tdoc.Parse(bytes.data(), bytes.size());
    tinyxml2::XMLPrinter tprobe(nullptr, true);
    tdoc.Print(&tprobe);
    double tinyW = Rate(static_cast<size_t>(tprobe.CStrSize()), [&] {
      tinyxml2::XMLPrinter p(nullptr, true);
      tdoc.Print(&p);
    });
    xmlDocPtr ldoc =
        xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, 0);
    xmlChar* lout = nullptr;
    int lsize = 0;
    xmlDocDumpMemory(ldoc, &lout, &lsize);
    xmlFree(lout);
    double lxW = Rate(static_cast<size_t>(lsize), [&] {
      xmlChar* o = nullptr;
      int n = 0;
      xmlDocDumpMemory(ldoc, &o, &n);
      xmlFree(o);
    });
    xmlFreeDoc(ldoc);
    Row("write", oursW, pugiW, "pugixml", same[1]);
    Row("write", oursW, tinyW, "tinyxml2", same[2]);
    Row("write", oursW, lxW, "libxml2", same[3]);
  }
  xmlCleanupParser();
  return 0;
}
