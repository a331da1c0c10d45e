// Runs the real tagloader binary on packages built here.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "test_files.h"

namespace {

using testing_support::ChildOptions;
using testing_support::ChildResult;
using testing_support::random_bytes;
using testing_support::read_file;
using testing_support::run_child;
using testing_support::write_file;

// A package: the 256-byte header laid out by offset, then the payload.
std::string package(int load_type, const std::vector<std::string>& names, std::string payload,
                    int count = -1) {
  // Zero-filled, so unused name slots and the space behind a short name are zero bytes.
  std::string h(256, '\0');
  h.replace(0, 4, "BRPK");
  h.replace(4, 8, "\x01\x02\x03\x04\x05\x06\x07\x08");  // not examined
  h[12] = static_cast<char>(load_type);
  // The count can be given apart from the names, so a header may claim more or fewer than it
  // holds. It is stored high byte first: 300 becomes 0x01 at offset 30 and 0x2C at 31.
  if (count < 0) count = static_cast<int>(names.size());
  h[30] = static_cast<char>((count >> 8) & 0xFF);
  h[31] = static_cast<char>(count & 0xFF);
  // Fourteen slots of 16 bytes from offset 32 end exactly at 256; a fifteenth name would land
  // behind the header. A 16-character name fills its slot and leaves no zero byte.
  for (std::size_t i = 0; i < names.size() && i < 14; ++i) {
    h.replace(32 + 16 * i, names[i].size(), names[i]);
  }
  return h + payload;
}

// Gives each test a board tree of its own under /tmp, which the program finds through BOARD_ROOT.
// The tests judge a run by its exit code, its two output streams and what it leaves in the tree.
class tagloader : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tagloader_XXXXXX";
    root_ = ::mkdtemp(tmpl);
    ::mkdir((root_ + "/tavener").c_str(), 0755);
    ::mkdir((root_ + "/tavener/etc").c_str(), 0755);
    ::mkdir((root_ + "/etc").c_str(), 0755);
    ::mkdir((root_ + "/etc/init.d").c_str(), 0755);
    ::mkdir((root_ + "/sim").c_str(), 0755);
    ::mkdir((root_ + "/var").c_str(), 0755);
    ::mkdir((root_ + "/var/log").c_str(), 0755);
    // The stand-in save script and the recorder it uses, from the board template.
    for (const char* f : {"/etc/init.d/S05eeprom", "/sim/record.sh"}) {
      // The loader executes the script directly, so the copy needs its execute permission set.
      write_file(root_ + f, read_file(std::string(TAGLOADER_BOARD_TEMPLATE) + f));
      ::chmod((root_ + f).c_str(), 0755);
    }
  }
  void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }

  ChildResult run(std::vector<std::string> args, std::string input,
                  const std::string& stdout_path = "") {
    ChildOptions o;
    o.env["BOARD_ROOT"] = root_;
    o.input = std::move(input);
    o.stdout_path = stdout_path;
    // The program path goes first as argv[0], which the loader also prints in its usage line.
    args.insert(args.begin(), TAGLOADER_BIN);
    return run_child(args, o);
  }

  std::string tag_path() const { return root_ + "/tavener/etc/oemtag.conf"; }
  // One line per script run, name and argument parted by a tab, so the number of saves can be
  // checked too.
  std::string save_log() const { return read_file(root_ + "/var/log/commands.log"); }
  std::string saved_tag() const { return read_file(root_ + "/var/eeprom/oemtag.conf"); }
  std::vector<std::string> etc_files() const {
    std::vector<std::string> names;
    DIR* d = ::opendir((root_ + "/tavener/etc").c_str());
    while (dirent* e = ::readdir(d)) {
      // Skips the entries for the folder and its parent. A leftover temporary file still shows,
      // since its name begins with that of the tag file.
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    ::closedir(d);
    return names;
  }

  std::string root_;
};

TEST_F(tagloader, PassesPayloadThroughByteExact) {
  // More than a pipe holds by default and 17 bytes over a round size, so the copy takes many steps
  // and ends on an uneven one.
  const std::string payload = random_bytes(3 * 1024 * 1024 + 17, 1);
  // The product stands third, so looking at the first name alone would not be enough.
  ChildResult r =
      run({"TessaritePanel", "5"}, package(5, {"Other", "Another", "TessaritePanel"}, payload));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == payload) << "output differs, " << r.out.size() << " bytes";
  EXPECT_EQ(save_log(), "");
}

TEST_F(tagloader, StoresOnlyExactTagFileAndAlwaysSaves) {
  const std::string good = random_bytes(512, 2);
  // A tag file is in place from the start, so that each rejected upload can be shown to leave it
  // alone.
  write_file(tag_path(), good);
  struct Case {
    std::size_t size;
    bool stored;
  };
  // The accepted size comes last, because it replaces the file the rejected cases are compared
  // with. 511 and 513 lie on either side of the limit, and 200000 needs more than one read.
  for (Case c :
       {Case{511, false}, Case{513, false}, Case{200000, false}, Case{0, false}, Case{512, true}}) {
    SCOPED_TRACE(c.size);
    // The size is the seed: the accepted payload uses 512 where the first file used 2, so new and
    // old contents can be told apart.
    const std::string payload = random_bytes(c.size, static_cast<unsigned>(c.size));
    // A tag package is taken whatever load type the command line names.
    ChildResult r = run({"TessaritePanel", "7"}, package(11, {"TessaritePanel"}, payload));
    // A rejected size also exits with 0; the status line is what tells the cases apart.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    // Header and payload are taken to the end, even when the size is already known to be wrong.
    EXPECT_EQ(r.input_taken, 256 + c.size);
    if (c.stored) {
      EXPECT_EQ(r.err, "RebootOption: AUTO\nStatus: OK OEM tags uploaded\n");
      EXPECT_TRUE(read_file(tag_path()) == payload);
    } else {
      EXPECT_EQ(r.err, "Status: ERROR invalid tag file\n");
      EXPECT_TRUE(read_file(tag_path()) == good) << "a bad upload replaced the tag file";
    }
    EXPECT_EQ(etc_files(), std::vector<std::string>{"oemtag.conf"}) << "temporary file left";
  }
  // Five uploads give five saves, the four rejected ones included.
  EXPECT_EQ(save_log(),
            "S05eeprom\tsave\nS05eeprom\tsave\nS05eeprom\tsave\nS05eeprom\tsave\n"
            "S05eeprom\tsave\n");
  EXPECT_TRUE(saved_tag() == read_file(tag_path())) << "the tag file was not saved";
}

TEST_F(tagloader, RefusesBadPackagesAndDrainsTheInput) {
  // 4 MiB is far more than a pipe holds by default, so a loader that left without draining would
  // cut the writer off.
  const std::string big = random_bytes(4 * 1024 * 1024, 3);
  std::string full_name(16, 'X');  // fills all 16 bytes: its first 15 are the name
  std::vector<std::string> fourteen(13, "Nope");
  fourteen.push_back("TessaritePanel");
  std::vector<std::string> fourteen_wrong(14, "Nope");  // and a 15th "name" after the header
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    int exit_code;
    std::string err;
  };
  // In "no names" the slot holds P but the count is 0, so the count has to be obeyed. The two
  // packages claiming 300 names show the opposite limit: the search must stop after the 14 slots
  // of the header. "truncated header" lacks just one byte, 255 of 256.
  const std::vector<Case> cases = {
      {"empty", {"P", "5"}, "", 1, "Status: ERROR File is invalid or missing\n"},
      {"short magic", {"P", "5"}, "BRP", 1, "Status: ERROR File is invalid or missing\n"},
      {"truncated header",
       {"P", "5"},
       package(5, {"P"}, "").substr(0, 255),
       1,
       "Status: ERROR File is invalid or missing\n"},
      {"not a package", {"P", "5"}, "tar!" + big, 1, "Status: ERROR Not a Boreapack file\n"},
      {"relay off", {"P", "5", "0"}, "tar!" + big, 1, "Status: ERROR Not a Boreapack file\n"},
      {"wrong type", {"P", "5"}, package(6, {"P"}, big), 1, "Status: ERROR Wrong load type\n"},
      {"wrong product",
       {"Q", "5"},
       package(5, {"P", "PP"}, big),
       1,
       "Status: ERROR Wrong product\n"},
      {"no names", {"P", "5"}, package(5, {"P"}, big, 0), 1, "Status: ERROR Wrong product\n"},
      {"14th name", {"TessaritePanel", "5"}, package(5, fourteen, "ok", 300), 0, ""},
      {"only 14 examined",
       {"TessaritePanel", "5"},
       package(5, fourteen_wrong, std::string("TessaritePanel\0\0", 16) + big, 300),
       1,
       "Status: ERROR Wrong product\n"},
      {"full-width name", {std::string(15, 'X'), "5"}, package(5, {full_name}, "ok"), 0, ""},
      {"usage",
       {"P"},
       big,
       1,
       std::string("Usage: ") + TAGLOADER_BIN + " <product> <load type> [relayNonBorea(1/0)]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildResult r = run(c.args, c.input);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(r.input_broken) << "the writer was cut off";
    // This error exits without draining, so the number of bytes taken is not checked for it.
    if (c.err != "Status: ERROR File is invalid or missing\n") {
      EXPECT_EQ(r.input_taken, c.input.size());
    }
  }
  // None of these packages holds tags, so no save may have run and no tag file may have appeared.
  EXPECT_EQ(save_log(), "");
  EXPECT_EQ(::access(tag_path().c_str(), F_OK), -1);
}

TEST_F(tagloader, RelayModePassesOtherStreams) {
  // The four bytes read for the magic check must come out again ahead of the rest, so the whole
  // stream is compared.
  const std::string stream = "PK\x03\x04" + random_bytes(100000, 4);
  ChildResult r = run({"P", "5", "1"}, stream);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == stream);

  // With load type 11 asked for, what follows the first four bytes is the tag file.
  const std::string tags = random_bytes(512, 5);
  // The 512 bytes after "abcd" are just the size accepted; counting those four in would make 516
  // and a refusal.
  r = run({"P", "11", "1"}, "abcd" + tags);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "RebootOption: AUTO\nStatus: OK OEM tags uploaded\n");
  EXPECT_TRUE(read_file(tag_path()) == tags);
  EXPECT_EQ(save_log(), "S05eeprom\tsave\n");
}

TEST_F(tagloader, ReportsOutputAndStorageFailures) {
  const std::string payload = random_bytes(1 << 20, 6);
  // Writes to /dev/full fail with ENOSPC. The payload is larger than a default pipe, so
  // input_broken would show a loader that stopped reading at that failure.
  ChildResult r = run({"P", "5"}, package(5, {"P"}, payload), "/dev/full");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Status: ERROR Could not write the output\n");
  EXPECT_FALSE(r.input_broken);

  // No folder for the tag file: nothing stored, no save.
  std::system(("rm -rf '" + root_ + "/tavener'").c_str());
  // The extra 1 MiB behind the tags makes the drain matter, as 512 bytes alone would fit in the
  // pipe unread.
  r = run({"P", "5"}, package(11, {"P"}, random_bytes(512, 7)) + payload);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Status: ERROR Could not create the tag file\n");
  EXPECT_FALSE(r.input_broken);
  EXPECT_EQ(save_log(), "");
}

}  // namespace
