/*
 * Checks the flash model on its own with a hand-kept clock, then the bridge through its public
 * calls. The flash tests build raw command bytes, send them through txn(), and move t forward to
 * let an erase or program finish. The bridge test shows the same ID read getting nothing, then
 * succeeding once the expander registers are set. Each test makes its TempDir before the flash or
 * bridge, so the image is closed before its directory is removed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sim_bridge.h"
#include "sim_flash.h"

namespace {

using sim::ft4222::Flash;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/spi_sim_XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs one whole transaction at `now`.
std::vector<std::uint8_t> txn(Flash& f, std::vector<std::uint8_t> out, std::uint64_t now) {
  // No time passes within the transaction: the bytes and the deselect see the same now, so the
  // caller must add the busy time before the next command.
  f.select();
  std::vector<std::uint8_t> in;
  for (std::uint8_t b : out) in.push_back(f.exchange(b, now));
  f.deselect(now);
  return in;
}

// Builds opcode 0x02, three address bytes with the highest first, then the data; 0x1FE becomes 00
// 01 FE. A write enable has to be sent separately beforehand.
std::vector<std::uint8_t> program(std::uint32_t addr, std::vector<std::uint8_t> data) {
  std::vector<std::uint8_t> v(4 + data.size());
  v[0] = 0x02;
  v[1] = static_cast<std::uint8_t>(addr >> 16);
  v[2] = static_cast<std::uint8_t>(addr >> 8);
  v[3] = static_cast<std::uint8_t>(addr);
  for (std::size_t i = 0; i < data.size(); ++i) v[4 + i] = data[i];
  return v;
}

TEST(spi_sim_flash, NewImageIsErasedAndProgramOnlyClearsBits) {
  TempDir dir;
  {
    // The inner block ends the life of f, so the image is synced and unmapped before the file is
    // read back below.
    Flash f;
    std::string err;
    ASSERT_TRUE(f.open(dir.file("flash.bin"), &err)) << err;
    EXPECT_EQ(f.data()[0], 0xFF);
    EXPECT_EQ(f.data()[Flash::kSize - 1], 0xFF);
    std::uint64_t t = 0;
    txn(f, {0x06}, t);
    txn(f, program(0x10, {0x0F, 0xF0}), t);
    EXPECT_EQ(f.status(t) & 0x03, 0x03);  // busy, WEL still set
    // 1 ms is longer than the default program time of 400000 ns, so the busy and WEL bits are both
    // clear by then.
    t += 1'000'000;
    EXPECT_EQ(f.status(t), 0x00);
    txn(f, {0x06}, t);
    txn(f, program(0x10, {0xF3, 0xFF}), t);  // cannot set bits back
    t += 1'000'000;
    // Programming ANDs old and new: 0x0F & 0xF3 is 0x03.
    EXPECT_EQ(f.data()[0x10], 0x03);
    EXPECT_EQ(f.data()[0x11], 0xF0);
    EXPECT_EQ(f.violations().total(), 0u);
  }
  // The contents live in the file.
  std::ifstream in(dir.file("flash.bin"), std::ios::binary);
  std::vector<char> all((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(all.size(), Flash::kSize);
  EXPECT_EQ(static_cast<std::uint8_t>(all[0x10]), 0x03);
}

TEST(spi_sim_flash, CountsViolationsAndWrapsInsidePage) {
  TempDir dir;
  Flash f;
  std::string err;
  ASSERT_TRUE(f.open(dir.file("flash.bin"), &err)) << err;
  std::uint64_t t = 0;
  txn(f, program(0x0, {0x00}), t);  // no write enable
  EXPECT_EQ(f.violations().no_wel, 1u);
  EXPECT_EQ(f.data()[0], 0xFF);

  txn(f, {0x06}, t);
  txn(f, program(0x1FE, {0x11, 0x22, 0x33}), t);  // crosses into the next page
  EXPECT_EQ(f.violations().page_cross, 1u);
  EXPECT_EQ(f.data()[0x1FE], 0x11);
  EXPECT_EQ(f.data()[0x1FF], 0x22);
  EXPECT_EQ(f.data()[0x100], 0x33);  // wrapped to the page start
  EXPECT_EQ(f.data()[0x200], 0xFF);

  txn(f, {0x06}, t);  // still busy with the program
  EXPECT_EQ(f.violations().while_busy, 1u);
  // The opcode byte itself gets 0xFF back, so the ID starts at the second byte. The added 1 ms
  // lets the program finish, or the command would be ignored.
  EXPECT_EQ(txn(f, {0x9E, 0xFF, 0xFF, 0xFF}, t + 1'000'000),
            (std::vector<std::uint8_t>{0xFF, 0x20, 0xBB, 0x18}));
}

TEST(spi_sim_flash, SectorEraseIsBusyForItsTime) {
  TempDir dir;
  Flash f;
  std::string err;
  ASSERT_TRUE(f.open(dir.file("flash.bin"), &err)) << err;
  std::uint64_t t = 0;
  txn(f, {0x06}, t);
  txn(f, program(0x20000, {0x00}), t);
  t += 1'000'000;
  txn(f, {0x06}, t);
  txn(f, {0xD8, 0x02, 0x34, 0x56}, t);  // any address inside the sector
  EXPECT_EQ(f.data()[0x20000], 0xFF);
  // The erase started at t, so its default 150 ms run out exactly at t + 150000000, where settle()
  // already counts it as done.
  EXPECT_EQ(f.status(t + 149'000'000) & 1, 1);
  EXPECT_EQ(f.status(t + 150'000'000) & 1, 0);
  // Fast read: command, address, dummy, then data.
  auto in = txn(f, {0x0B, 0x02, 0x00, 0x00, 0xFF, 0xFF}, t + 150'000'000);
  EXPECT_EQ(in[5], 0xFF);
  EXPECT_EQ(f.violations().total(), 0u);
}

TEST(spi_sim_bridge, FlashAnswersOnlyThroughTheOpenGate) {
  TempDir dir;
  sim::ft4222::SimConfig cfg;
  cfg.flash_path = dir.file("flash.bin");
  sim::ft4222::SimBridge b(cfg);
  ASSERT_TRUE(b.ok()) << b.error();
  ftdi::Handle a = 0, c = 0;
  ASSERT_EQ(b.open(0, &a), ftdi::kOk);
  ASSERT_EQ(b.open(2, &c), ftdi::kOk);
  for (ftdi::Handle h : {a, c}) {
    ASSERT_EQ(b.spi_master_init(h, ftdi::SpiMode::kSingle, 2, 0, 0, 3), ftdi::kOk);
  }
  std::uint8_t out[4] = {0x9E, 0xFF, 0xFF, 0xFF}, in[4] = {};
  std::uint16_t n = 0;
  ASSERT_EQ(b.spi_single_read_write(a, in, out, 4, &n, true), ftdi::kOk);
  EXPECT_EQ(in[1], 0xFF);  // unit not in programming mode
  EXPECT_EQ(b.report().gate_closed, 1u);

  const std::uint8_t dir_w[2] = {0x50, 0x0F}, state_w[2] = {0x58, 0x08};
  ASSERT_EQ(b.spi_single_write(c, dir_w, 2, &n, true), ftdi::kOk);
  ASSERT_EQ(b.spi_single_write(c, state_w, 2, &n, true), ftdi::kOk);
  ASSERT_EQ(b.spi_single_read_write(a, in, out, 4, &n, true), ftdi::kOk);
  EXPECT_EQ(in[1], 0x20);
  EXPECT_EQ(in[2], 0xBB);
  EXPECT_EQ(in[3], 0x18);
  EXPECT_EQ(b.report().expander.iodir, 0x0F);
  EXPECT_EQ(b.report().open_handles, 2);
  EXPECT_EQ(b.report().initialized, 2);
  // A foreign device is listed but does not speak SPI.
  EXPECT_EQ(b.spi_master_init(0, ftdi::SpiMode::kSingle, 2, 0, 0, 3), ftdi::kInvalidHandle);
}

}  // namespace
