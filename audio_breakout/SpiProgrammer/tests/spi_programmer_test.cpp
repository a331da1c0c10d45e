// Runs the real SpiProgrammer binary against the simulated bridge.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "child_process.h"
#include "test_files.h"

namespace {

using testing_support::ChildOptions;
using testing_support::ChildResult;
using testing_support::random_bytes;
using testing_support::read_file;
using testing_support::run_child;
using testing_support::write_file;

// 16777216 bytes, the figure expected in the message that refuses an oversized image.
constexpr std::size_t kFlashSize = 16u << 20;

// The erase output expected for the whole chip: sixteen address lines, 0x100000 to 0x1000000
// inclusive, since the tool prints the end of each MiB. It ends without a newline because the
// first program line follows directly.
std::string erase_lines() {
  std::string s = "Starting flash erase\n";
  char line[64];
  for (unsigned a = 0x100000; a <= 0x1000000; a += 0x100000) {
    std::snprintf(line, sizeof line, "Address: 0x%x\n", a);
    s += line;
  }
  return s + "Finished flash erase\nPrograming...";
}

// The ID lines expected when a test does not set AXM40_SIM_ID.
const std::string kIdOk = "Flash ID read: man 0x20 id1 0xbb id2 0x18\nFlash ID PASS\n";

// Gives each test a fresh directory for the simulated flash, the image and the simulator's report.
// The flash file outlives a single run, so a test can program with one child process and verify
// with the next.
class spi_programmer : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/spi_prog_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    flash_ = dir_ + "/flash.bin";
    image_ = dir_ + "/image.bit";
    report_ = dir_ + "/report.txt";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  ChildResult run(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                  bool simulated = true) {
    ChildOptions o;
    o.clear_prefixes = {"AXM40_SIM_"};
    o.env = std::move(env);
    if (simulated) {
      // emplace keeps an entry that is already there, so a test that passes its own value for
      // either variable wins over the fixture's.
      o.env.emplace("AXM40_SIM_FLASH", flash_);
      o.env.emplace("AXM40_SIM_REPORT", report_);
    }
    // Goes first as the program name, which is also what the usage text is expected to show.
    args.insert(args.begin(), SPI_PROGRAMMER_BIN);
    return run_child(args, o);
  }

  // Reads the report as pairs of name and number. The tests take it as covering the latest run
  // alone, so it has to be read before the next run if a count from this one matters.
  std::map<std::string, unsigned long long> report() {
    std::map<std::string, unsigned long long> m;
    std::istringstream in(read_file(report_));
    std::string k;
    unsigned long long v;
    while (in >> k >> v) m[k] = v;
    return m;
  }

  // The unit is back out of programming mode and every interface released.
  void expect_released_and_clean() {
    auto r = report();
    // Looking up a missing name in the map gives 0, which would satisfy most of the checks below,
    // so an empty report must fail first.
    ASSERT_FALSE(r.empty());
    // 0x0F and then direction 0x00 are the last two values the tool's clean-up writes to the
    // expander.
    EXPECT_EQ(r["expander_iostate"], 0x0Fu);
    EXPECT_EQ(r["expander_iodir"], 0x00u);
    EXPECT_EQ(r["open_handles"], 0u);
    EXPECT_EQ(r["initialized"], 0u);
    EXPECT_EQ(r["violations"], 0u);
    EXPECT_EQ(r["gate_closed"], 0u);
  }

  void expect_flash_holds(const std::string& image) {
    const std::string flash = read_file(flash_);
    ASSERT_EQ(flash.size(), kFlashSize);
    EXPECT_TRUE(flash.compare(0, image.size(), image) == 0);
    // Past the image all bytes must be erased, which holds only if the tool erased the whole chip
    // and not just the sectors it needed.
    EXPECT_EQ(flash.find_first_not_of('\xFF', image.size()), std::string::npos);
  }

  std::string dir_, flash_, image_, report_;
};

TEST_F(spi_programmer, UsageForAnyOtherCommandLine) {
  const std::vector<std::vector<std::string>> cases = {
      {},     {"-p"},     {"-x", "file"}, {"-hw", "extra"}, {"-v", "a", "b"},
      {"hw"}, {"--help"}, {"--bogus"}};
  for (const auto& args : cases) {
    ChildResult r = run(args);
    EXPECT_EQ(r.exit_code, 1);
    const std::string self = SPI_PROGRAMMER_BIN;
    EXPECT_EQ(r.out, "Usage: " + self + " [-v | -p ] <bitfile.bit>\n       " + self +
                         " -hw \t[Check for Hardware]\n");
  }
  // The directory starts without a flash file, so its absence afterwards stands for a simulator
  // that was not started.
  EXPECT_NE(::access(flash_.c_str(), F_OK), 0) << "the bridge was touched";
}

TEST_F(spi_programmer, RefusesBadImagesBeforeTouchingTheBridge) {
  ChildResult r = run({"-p", dir_ + "/missing.bit"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "Unable to open file \"" + dir_ + "/missing.bit\" for read.\n");

  write_file(image_, "");
  r = run({"-p", image_});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "Image file \"" + image_ + "\" is empty.\n");

  // One byte over the limit; an image of exactly the flash size would be accepted.
  write_file(image_, std::string(kFlashSize + 1, '\0'));
  r = run({"-v", image_});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("larger than the 16777216 byte flash"), std::string::npos) << r.out;
  EXPECT_NE(::access(flash_.c_str(), F_OK), 0) << "the bridge was touched";
}

// Covers both ways to the same message: a factory that returns no bridge, and a bridge whose list
// holds no matching description. Neither gets as far as the serial line, and the exit status is
// that of a refusal.
TEST_F(spi_programmer, NoBridgeFound) {
  write_file(image_, "abc");
  struct Case {
    std::map<std::string, std::string> env;
    bool simulated;
  };
  const std::vector<Case> cases = {
      {{}, false},                          // no simulator: this machine's empty list
      {{{"AXM40_SIM_DEVICES", ""}}, true},  // bridge unplugged
      {{{"AXM40_SIM_DEVICES", "FT232R USB UART"}}, true},  // only some other device
      {{{"AXM40_SIM_ID", "nonsense"}}, true},              // simulator settings refused
  };
  for (const Case& c : cases) {
    ChildResult r = run({"-p", image_}, c.env, c.simulated);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "No AXM-40 Device Found\n");
  }
}

TEST_F(spi_programmer, ProgramsAndVerifiesSmallImage) {
  const std::string image = random_bytes(1000, 1);
  write_file(image_, image);
  ChildResult r = run({"-p", image_});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // All 1000 bytes lie inside the first 64 KiB block, so there is one progress line, with a count
  // of 0 as nothing came before it.
  EXPECT_EQ(r.out, "Serial String AX40SIM1A\n" + kIdOk + erase_lines() +
                       "address[0] 0 bytes\n"
                       "Flash Program PASS\n"
                       "File 1000 bytes : programmed 1000 bytes, status 0\n"
                       "DONE\n");
  expect_flash_holds(image);
  expect_released_and_clean();
  EXPECT_EQ(report()["page_programs"], 4u);  // three full pages and one of 232 bytes

  r = run({"-v", image_});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Serial String AX40SIM1A\n" + kIdOk +
                       "Verifying...reading flash start address =[0] 0 bytes\n"
                       "Flash Verify PASS\n"
                       "File 1000 bytes : verified 1000 bytes, status 0\n"
                       "DONE\n");
  expect_released_and_clean();
  // Verifying must leave the flash alone; the count is from the second run, not from the erase in
  // the first.
  EXPECT_EQ(report()["sector_erases"], 0u);
}

TEST_F(spi_programmer, ProgramsLargerImageOverOldContentsWithProgress) {
  // Programming flash can clear bits but not set them, so random old contents would spoil the new
  // image if the erase were skipped.
  write_file(flash_, random_bytes(kFlashSize, 7));  // an old, different image
  const std::string image = random_bytes(200000, 2);
  write_file(image_, image);
  ChildResult r = run({"-p", image_});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // 200000 bytes reach into a fourth block, which starts at 0x30000 (196608). The remaining 3392
  // bytes get no line of their own and show up in the total alone.
  EXPECT_EQ(r.out, "Serial String AX40SIM1A\n" + kIdOk + erase_lines() +
                       "address[0] 0 bytes\n"
                       "address[10000] 65536 bytes\n"
                       "address[20000] 65536 bytes\n"
                       "address[30000] 65536 bytes\n"
                       "Flash Program PASS\n"
                       "File 200000 bytes : programmed 200000 bytes, status 0\n"
                       "DONE\n");
  expect_flash_holds(image);
  expect_released_and_clean();

  // One flipped byte is found in the chunk that holds it.
  std::string changed = image;
  // Offset 70000 is 0x11170, in the page at 0x11100. That lies past the second progress line, so
  // both lines come out before the mismatch is reported.
  changed[70000] = static_cast<char>(changed[70000] ^ 0x01);
  write_file(image_, changed);
  r = run({"-v", image_});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "Serial String AX40SIM1A\n" + kIdOk +
                       "Verifying...reading flash start address =[0] 0 bytes\n"
                       "reading flash start address =[10000] 65536 bytes\n"
                       "Verifcation failed at 0x11100!\n"
                       "Flash Verify FAIL\n"
                       "DONE\n");
  expect_released_and_clean();
}

TEST_F(spi_programmer, TransientStatusesAndSlowEraseStillPass) {
  const std::string image = random_bytes(3000, 3);
  write_file(image_, image);
  // An erase of 3500 ms stays just inside the tool's 4000 ms wait for a ready flash, so the run
  // must pass without counting a slow sector as a failure.
  const std::map<std::string, std::string> env = {{"AXM40_SIM_TRANSIENT", "5"},
                                                  {"AXM40_SIM_ERASE_MS", "3500"}};
  ChildResult r = run({"-p", image_}, env);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("Flash Program PASS\n"), std::string::npos);
  expect_flash_holds(image);
  expect_released_and_clean();
  EXPECT_GT(report()["transients"], 100u);
  // 256 sectors at 3500 ms come to 896 seconds on the simulator's own clock; the lower bound shows
  // that the slow erases were really waited for.
  EXPECT_GT(report()["virtual_ns"], 256ull * 3500 * 1000 * 1000);

  r = run({"-v", image_}, env);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("Flash Verify PASS\n"), std::string::npos);
  EXPECT_GT(report()["transients"], 0u);
  expect_released_and_clean();
}

TEST_F(spi_programmer, HardwareCheck) {
  ChildResult r = run({"-hw"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Checking For AXM-40\n" + kIdOk + "Found AXM-40\n");
  expect_released_and_clean();

  // The bridge is found behind another FTDI device in the list.
  r = run({"-hw"}, {{"AXM40_SIM_DEVICES", "FT232R USB UART,FT4222 A,FT4222 B,FT4222 C,FT4222 D"}});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, "Checking For AXM-40\n" + kIdOk + "Found AXM-40\n");
  expect_released_and_clean();
}

// Each case fails before the erase, at the ID, the first ready wait or the opening of an
// interface. The last one lists two interfaces, so base + 2 does not exist and clean-up runs with
// just the flash interface open. DONE appears for -p and -v but not for -hw.
TEST_F(spi_programmer, FailuresExitTwoAndKeepTheirLines) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string out;
  };
  write_file(image_, random_bytes(600, 4));
  const std::vector<Case> cases = {
      {{"-hw"},
       {{"AXM40_SIM_ID", "20BA18"}},
       "Checking For AXM-40\nFlash ID read: man 0x20 id1 0xba id2 0x18\n"
       "Skipping non-Oriel product\nFlash id read failed!\n"},
      {{"-p", image_},
       {{"AXM40_SIM_ID", "20BA18"}},
       "Serial String AX40SIM1A\nFlash ID read: man 0x20 id1 0xba id2 0x18\n"
       "Skipping non-Oriel product\nFlash id read failed!\nDONE\n"},
      {{"-hw"},
       {{"AXM40_SIM_STUCK_BUSY", "1"}},
       "Checking For AXM-40\nWait for flash ready failed!\n"},
      {{"-v", image_},
       {{"AXM40_SIM_DEVICES", "FT4222 A,FT4222 B"}},
       "Serial String AX40SIM1A\nAXM-40 0x2 Device open failed. Error:2!\nDONE\n"},
  };
  for (const Case& c : cases) {
    ChildResult r = run(c.args, c.env);
    EXPECT_EQ(r.exit_code, 2) << c.out;
    EXPECT_EQ(r.out, c.out);
    // The expander registers are left out here, because the last case never opens that interface.
    auto rep = report();
    EXPECT_EQ(rep["sector_erases"], 0u);
    EXPECT_EQ(rep["open_handles"], 0u);
    EXPECT_EQ(rep["initialized"], 0u);
    EXPECT_EQ(rep["violations"], 0u);
  }
}

TEST_F(spi_programmer, ProgramFailureExitsTwo) {
  // A page program slower than any wait allows.
  write_file(image_, random_bytes(600, 6));
  // Five seconds per page against a budget of four: the erase succeeds and the first page's wait
  // then times out.
  ChildResult r = run({"-p", image_}, {{"AXM40_SIM_PAGE_US", "5000000"}});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "Serial String AX40SIM1A\n" + kIdOk + erase_lines() +
                       "address[0] 0 bytes\nwait flash ready failed!\nFlash Program FAIL\nDONE\n");
  expect_released_and_clean();
  // 600 bytes would take three pages, so a count of one shows that the pass stopped at the first
  // failure.
  EXPECT_EQ(report()["page_programs"], 1u);
}

// An erase failure exits with 1 and prints no DONE line, unlike a program failure, but the unit
// must be released all the same.
TEST_F(spi_programmer, EraseFailureStopsBeforeProgramming) {
  write_file(image_, random_bytes(600, 5));
  ChildResult r = run({"-p", image_}, {{"AXM40_SIM_ERASE_FAIL", "0x250000"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "Serial String AX40SIM1A\n" + kIdOk +
                       "Starting flash erase\nAddress: 0x100000\nAddress: 0x200000\n"
                       "Flash erase failed!\nFlash Program FAIL\n");
  expect_released_and_clean();
  // With 64 KiB sectors, 0x250000 is the start of sector 0x25, so the 37 sectors below it were
  // erased and nothing after it was tried.
  EXPECT_EQ(report()["sector_erases"], 0x25u);
  EXPECT_EQ(report()["page_programs"], 0u);
}

}  // namespace
