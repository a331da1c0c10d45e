// XML benchmark: parse (bytes in memory to a tree) and write (tree to bytes
// in memory) with our document, pugixml, tinyxml2 and libxml2 on the same
// real documents from the system's packages. Prints MB/s of input (parse) or
// output (write) bytes, the median of several rounds, and ours/reference.
//
// Our parse includes decoding UTF-8 into the UTF-16 the model keeps, and our
// write encodes it back; the references keep UTF-8 throughout.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <tinyxml2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

void Row(const char* what, double ours, double ref, const char* name) {
  std::printf("  %-6s ours %8.1f MB/s  %-9s %8.1f MB/s  ours/%s %.2f\n", what, ours, name, ref,
              name, ours / ref);
}

}  // namespace

int main(int argc, char** argv) {
  bench_args::NoArguments(argc, argv, "usage: bench_xml  (no arguments)\n");
  xmlInitParser();
  for (const char* file : kFiles) {
    std::ifstream in(file, std::ios::binary);
    if (!in) continue;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("%s (%.1f KB)\n", file, bytes.size() / 1024.0);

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
    Row("parse", ours, pugi, "pugixml");
    Row("parse", ours, tiny, "tinyxml2");
    Row("parse", ours, lx, "libxml2");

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
    Row("write", oursW, pugiW, "pugixml");
    Row("write", oursW, tinyW, "tinyxml2");
    Row("write", oursW, lxW, "libxml2");
  }
  xmlCleanupParser();
  return 0;
}
