// Upload handlers driven directly: request lengths, name comparison, line
// relaying and cutting, programs that cannot start, the store, reaping. Real
// files in a temporary folder and real child programs (small shell scripts).
#include "sbp/upload.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/test_util.h"
#include "crc16.h"
#include "eventloop.h"
#include "sbp/sbp_msg.h"

namespace {

constexpr int kLen = SBP_MAX_PAYLOAD;  // what the dispatcher hands in

void noop(void*) {}

class UploadTest : public ::testing::Test {
 protected:
  baytest::TempDir dir;
  eventloop* loop = nullptr;
  std::string program = dir.file("program");
  uint8_t p[SBP_MAX_PAYLOAD] = {};

  void SetUp() override {
    loop = eventloop_alloc();
    eventloop_timeout(loop, 0, 10000, noop, nullptr);
    upload_configure(dir.file("upload.bin").c_str(), program.c_str(),
                     dir.file("store/package.bin").c_str());
  }
  void TearDown() override {
    // Abandon whatever runs, let it end, and collect it.
    for (const char* f : {"go", "go2"}) baytest::write_file(dir.file(f), "");
    begin("Bench", 0);
    testing_support::WaitUntil([&] {
      eventloop_run_once(loop);
      return loop->count == 0 && upload_reap() == 0;
    });
    EXPECT_EQ(loop->count, 0u);
    EXPECT_EQ(upload_reap(), 0);
    eventloop_free(loop);
  }

  void script(const std::string& body) {
    baytest::write_file(program, "#!/bin/sh\n" + body + "\n");
    chmod(program.c_str(), 0700);
  }

  int begin(const char* name, uint32_t size, uint16_t crc = 0, uint8_t load_type = 0) {
    std::memset(p, 0, sizeof p);
    std::strncpy(reinterpret_cast<char*>(p), name, 16);
    p[16] = load_type;
    p[28] = static_cast<uint8_t>(size >> 24);
    p[29] = static_cast<uint8_t>(size >> 16);
    p[30] = static_cast<uint8_t>(size >> 8);
    p[31] = static_cast<uint8_t>(size);
    p[36] = static_cast<uint8_t>(crc >> 8);
    p[37] = static_cast<uint8_t>(crc);
    return upload_begin(p, kLen, "Bench");
  }

  // An upload of n bytes of 'A', ready to finish.
  void receive(uint32_t n, uint8_t load_type = 0) {
    std::string data(n, 'A');
    ASSERT_EQ(begin("Bench", n, crc16(data.data(), n), load_type), 3);
    for (uint32_t b = 0; b * 256 < n; ++b) {
      std::memset(p, 'A', sizeof p);
      p[1] = load_type;
      p[2] = static_cast<uint8_t>(b >> 8);
      p[3] = static_cast<uint8_t>(b);
      ASSERT_EQ(upload_data(p, kLen), 4);
    }
  }

  // One finish; returns the reply bytes.
  std::vector<uint8_t> finish(uint8_t load_type = 0) {
    std::memset(p, 0, sizeof p);
    p[1] = load_type;
    int n = upload_finish(p, kLen, loop);
    return std::vector<uint8_t>(p, p + n);
  }

  // Runs the loop until the upload state is `state` (or the generous deadline).
  void run_until_state(int state) {
    testing_support::WaitUntil([&] {
      eventloop_run_once(loop);
      return upload_state() == state;
    });
    ASSERT_EQ(upload_state(), state);
  }
};

TEST_F(UploadTest, ShortRequestsAnswerTwoWithOneByte) {
  EXPECT_EQ(upload_begin(p, 39, "Bench"), 1);
  EXPECT_EQ(p[0], 2);
  for (int len : {3, 261}) {
    p[0] = 0xEE;
    EXPECT_EQ(upload_data(p, len), 1) << len;
    EXPECT_EQ(p[0], 2);
  }
  EXPECT_EQ(upload_finish(p, 1, loop), 1);
  EXPECT_EQ(p[0], 2);
}

TEST_F(UploadTest, ProductNameComparedOverSixteenBytes) {
  struct Case {
    const char* header;
    const char* device;
    int status;
  } cases[] = {
      {"Bench", "Bench", 0},
      {"Benc", "Bench", 17},
      {"Benchmark", "Bench", 17},
      {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOPQ", 0},  // only 16 bytes compared
      {"ABCDEFGHIJKLMNOX", "ABCDEFGHIJKLMNOPQ", 17},
  };
  for (const Case& c : cases) {
    std::memset(p, 0, sizeof p);
    std::memcpy(p, c.header, std::strlen(c.header));
    int n = upload_begin(p, kLen, c.device);
    EXPECT_EQ(p[0], c.status) << c.header;
    EXPECT_EQ(n, c.status == 0 ? 3 : kLen) << c.header;
  }
}

TEST_F(UploadTest, OnlyTheLatestLineIsDeliveredAndLongLinesAreCut) {
  script(
      "printf 'Percent: 1\\nnoise\\nPercent: 2\\n'\n"
      "touch '" +
      dir.file("printed") +
      "'\n"
      "while [ ! -e '" +
      dir.file("go") +
      "' ]; do sleep 0.01; done\n"
      "printf 'Report: %0300d\\n' 0\n"
      "touch '" +
      dir.file("reported") +
      "'\n"
      "while [ ! -e '" +
      dir.file("go2") +
      "' ]; do sleep 0.01; done\n"
      "echo 'Status: OK done'");
  receive(600);
  EXPECT_EQ(finish(), (std::vector<uint8_t>{20, 0, 0x07, 0xD0}));
  // The first lines are in the pipe once the program says so; a pass with
  // the pipe readable reads them all.
  ASSERT_TRUE(
      testing_support::WaitUntil([&] { return baytest::file_exists(dir.file("printed")); }));
  for (int i = 0; i < 3; ++i) eventloop_run_once(loop);
  std::vector<uint8_t> r = finish();
  std::string expected = "Percent: 2";
  ASSERT_EQ(r.size(), expected.size() + 3);
  EXPECT_EQ(r[0], 3);
  EXPECT_EQ(std::string(r.begin() + 2, r.end() - 1), expected);
  EXPECT_EQ(r.back(), 0);
  EXPECT_EQ(finish()[0], 20);  // nothing new held

  baytest::write_file(dir.file("go"), "");
  // Polled only once the line is there: each busy answer counts towards the
  // poll limit, which a slow machine must not reach.
  ASSERT_TRUE(
      testing_support::WaitUntil([&] { return baytest::file_exists(dir.file("reported")); }));
  for (int i = 0; i < 3; ++i) eventloop_run_once(loop);
  std::vector<uint8_t> line = finish();
  ASSERT_EQ(line.size(), 258u);  // 255 characters, NUL, status and load type
  EXPECT_EQ(std::string(line.begin() + 2, line.begin() + 10), "Report: ");
  EXPECT_EQ(line[257], 0);

  baytest::write_file(dir.file("go2"), "");
  run_until_state(UPLOAD_SUCCEEDED);
  EXPECT_EQ(finish()[0], 3);  // the status line itself
  EXPECT_EQ(finish(), (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(upload_state(), UPLOAD_IDLE);
}

TEST_F(UploadTest, ProgramThatCannotRunEndsInNineteen) {
  // Missing program: the shell cannot exec it and its output ends at once.
  receive(10);
  EXPECT_EQ(finish()[0], 20);
  run_until_state(UPLOAD_FAILED);
  EXPECT_EQ(finish(), (std::vector<uint8_t>{19, 0}));

  // No program configured at all: refused at the finish, state idle.
  upload_configure(dir.file("upload.bin").c_str(), nullptr, nullptr);
  receive(10);
  EXPECT_EQ(finish(), (std::vector<uint8_t>{19, 0}));
  EXPECT_EQ(upload_state(), UPLOAD_IDLE);
}

TEST_F(UploadTest, StoreFailureIsReportedAndSuccessReplacesWhole) {
  receive(700, 11);
  EXPECT_EQ(finish(11), (std::vector<uint8_t>{0, 11}));
  EXPECT_EQ(baytest::read_file(dir.file("store/package.bin")), std::string(700, 'A'));
  EXPECT_FALSE(baytest::file_exists(dir.file("store/package.bin.tmp")));

  // A store folder that cannot be made: the package is not reported stored.
  baytest::write_file(dir.file("blocked"), "");
  upload_configure(dir.file("upload.bin").c_str(), program.c_str(),
                   dir.file("blocked/package.bin").c_str());
  receive(300, 11);
  EXPECT_EQ(finish(11), (std::vector<uint8_t>{19, 11}));
  EXPECT_EQ(upload_state(), UPLOAD_IDLE);
}

TEST_F(UploadTest, DataAfterCrcPassNeedsNewBegin) {
  script("echo 'Status: OK'");
  receive(256);
  EXPECT_EQ(finish()[0], 20);
  std::memset(p, 0, sizeof p);
  EXPECT_EQ(upload_data(p, kLen), kLen);
  EXPECT_EQ(p[0], 19);
  run_until_state(UPLOAD_SUCCEEDED);
  testing_support::WaitUntil([&] {
    eventloop_run_once(loop);
    return loop->count == 0 && upload_reap() == 0;
  });
  EXPECT_EQ(upload_reap(), 0);  // the ended program was collected
}

}  // namespace
