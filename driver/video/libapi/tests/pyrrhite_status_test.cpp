// Status getters, colour space, VANC playout, enables and the diagnostic
// dump, checked in the simulated card's registers.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "kestrel_card_registers.h"
#include "pyrrhite_xfer_fixture.h"
#include "win32_sync.h"
#include "win32_wait.h"

using namespace pyrrhite;

namespace {

using pyrrhite_status_Card = pyrrhite_xfer_Card;

// Runs a test in a fresh temporary folder as the current folder.
class pyrrhite_status_Dump : public pyrrhite_xfer_Card {
 protected:
  // The library writes pyrrhite.log into the current folder, so a private folder keeps the tests
  // from seeing or leaving a log elsewhere.
  void SetUp() override {
    pyrrhite_xfer_Card::SetUp();
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/pyrrhite_status_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // Set only once the folder exists; TearDown takes an empty value to mean that there is nothing
    // to clean up.
    dir_ = tmpl;
    ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    if (!dir_.empty()) {
      // Leaves the folder before removing it.
      EXPECT_EQ(chdir(saved_), 0);
      // A test may have made pyrrhite.log a file or a folder. One of these two calls removes it,
      // the other fails and its result is ignored; the outer folder can go only once it is empty.
      unlink((dir_ + "/pyrrhite.log").c_str());
      rmdir((dir_ + "/pyrrhite.log").c_str());
      rmdir(dir_.c_str());
    }
    pyrrhite_xfer_Card::TearDown();
  }
  // A log that does not exist reads as an empty string.
  std::string ReadLog() {
    std::ifstream in(dir_ + "/pyrrhite.log", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Splits at line feeds and cuts the character before each one, taken to be a carriage return:
  // "a\r\nb\r\n" gives "a" and "b" with the flag true. With bare line feeds "ab\ncd" gives "a" and
  // "cd" and the flag false, so the texts are exact only when the flag holds. Empty text gives no
  // lines and true.
  static std::vector<std::string> Lines(const std::string& text, bool* all_crlf) {
    std::vector<std::string> lines;
    *all_crlf = true;
    size_t at = 0;
    while (at < text.size()) {
      size_t nl = text.find('\n', at);
      if (nl == std::string::npos) {
        *all_crlf = false;
        // A last line without a line feed is kept whole but counts as not ending in CRLF.
        lines.push_back(text.substr(at));
        break;
      }
      // The first test keeps an empty line from looking at the character before its own start.
      if (nl == at || text[nl - 1] != '\r') *all_crlf = false;
      lines.push_back(text.substr(at, nl == at ? 0 : nl - at - 1));
      at = nl + 1;
    }
    return lines;
  }
  std::string dir_;
  char saved_[4096] = "";
};

}  // namespace

TEST_F(pyrrhite_status_Card, VideoStatusGetters) {
  struct Case {
    uint32_t status;
    int format, reference, genlock;
  };
  // The format is bits 0-3, so 0xA1C gives 12. The reference is 0 only when bits 8-11 hold F.
  // Genlock follows bit 4, except that F in bits 8-11 gives 1 even with bit 4 clear, as in 0xF03.
  // The last case shows that the upper half is ignored.
  const Case cases[] = {{0x00000010, 0, 1, 1},  {0x00000005, 5, 1, 0},  {0x00000F03, 3, 0, 1},
                        {0x00000A1C, 12, 1, 1}, {0x00000A0C, 12, 1, 0}, {0xFFFF0010u, 0, 1, 1}};
  for (const Case& k : cases) {
    card_->Poke(kestrel::REG_VIDEO_STATUS, k.status);
    EXPECT_EQ(KESTREL_GetVidFormat(h_), k.format) << std::hex << k.status;
    EXPECT_EQ(KESTREL_GetReferenceSource(h_), k.reference) << std::hex << k.status;
    EXPECT_EQ(KESTREL_GetGenlockStatus(h_), k.genlock) << std::hex << k.status;
  }
  Step(3);
  EXPECT_EQ(KESTREL_GetFrameCount(h_), 3u);
  // The field is 1 after three frames and 0 after four, so it follows whether the count is odd.
  EXPECT_EQ(KESTREL_GetCurrentField(h_), 1);
  Step(1);
  EXPECT_EQ(KESTREL_GetCurrentField(h_), 0);
}

TEST_F(pyrrhite_status_Card, ColourSpaceBitsPerChannel) {
  // Input channel 1: bits 0-2 of its own register, the rest kept.
  card_->Poke(kestrel::REG_INPUT_COLOR_SPACE(1), 0xABCD0001u);
  // Mode 2 sets b2 and the flag sets b1, so the low bits become 4 + 2 = 6. The 1 that was there,
  // the mark of mode 0, has to be cleared.
  KESTREL_ColorSpace cs{2, 1};
  ASSERT_EQ(KESTREL_SetInputFrameBufferColorSpace(h_, 1, &cs), 0u);
  // Read at the plain address, which also checks where the register of channel 1 lies.
  EXPECT_EQ(card_->Peek(0x155C), 0xABCD0006u);
  // Starts at values no getter should return, so a field left unwritten would be noticed.
  KESTREL_ColorSpace back{-1, -1};
  ASSERT_EQ(KESTREL_GetInputFrameBufferColorSpace(h_, 1, &back), 0u);
  EXPECT_EQ(back.mode, 2);
  EXPECT_EQ(back.flag, 1);
  // Mode 3 sets neither b0 nor b2: it reads back as mode 1.
  cs = {3, 0};
  ASSERT_EQ(KESTREL_SetInputFrameBufferColorSpace(h_, 1, &cs), 0u);
  EXPECT_EQ(card_->Peek(0x155C), 0xABCD0000u);
  ASSERT_EQ(KESTREL_GetInputFrameBufferColorSpace(h_, 1, &back), 0u);
  EXPECT_EQ(back.mode, 1);
  EXPECT_EQ(back.flag, 0);

  // Output channel 3: bits 12-14 of the shared register.
  card_->Poke(kestrel::REG_OUTPUT_COLOR_SPACE, 0xFFFF8FFFu);
  // Mode 0 without the flag is b0 alone. Channel 3's digit goes from 8 to 9: bit 15 lies outside
  // the three bits and is kept.
  cs = {0, 0};
  ASSERT_EQ(KESTREL_SetOutputFrameBufferColorSpace(h_, 3, &cs), 0u);
  EXPECT_EQ(card_->Peek(kestrel::REG_OUTPUT_COLOR_SPACE), 0xFFFF9FFFu);
  card_->Poke(kestrel::REG_OUTPUT_COLOR_SPACE, 0);
  for (int32_t mode : {0, 1, 2}) {
    for (int32_t flag : {0, 1}) {
      for (uint32_t c = 0; c < 4; ++c) {
        cs = {mode, flag};
        ASSERT_EQ(KESTREL_SetOutputFrameBufferColorSpace(h_, c, &cs), 0u);
        ASSERT_EQ(KESTREL_GetOutputFrameBufferColorSpace(h_, c, &back), 0u);
        EXPECT_EQ(back.mode, mode);
        EXPECT_EQ(back.flag, flag);
        // Each channel has four bits of the shared register but uses three. The mask takes in the
        // fourth, which must stay 0.
        uint32_t bits = (card_->Peek(kestrel::REG_OUTPUT_COLOR_SPACE) >> (4 * c)) & 0xF;
        EXPECT_EQ(bits, (mode == 0 ? 1u : 0u) | (flag ? 2u : 0u) | (mode == 2 ? 4u : 0u));
      }
    }
  }
  // A bad channel or pointer touches nothing.
  uint32_t before = card_->Peek(kestrel::REG_OUTPUT_COLOR_SPACE);
  // Channels run from 0 to 3. A write for channel 4 would land in bits 16-18 and show in the
  // comparison below.
  EXPECT_EQ(KESTREL_SetOutputFrameBufferColorSpace(h_, 4, &cs), KESTREL_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(KESTREL_SetInputFrameBufferColorSpace(h_, 4, &cs), KESTREL_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(KESTREL_GetInputFrameBufferColorSpace(h_, 4, &back), KESTREL_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(KESTREL_SetOutputFrameBufferColorSpace(h_, 0, nullptr),
            KESTREL_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(card_->Peek(kestrel::REG_OUTPUT_COLOR_SPACE), before);
}

TEST_F(pyrrhite_status_Card, EnableBitsPerChannelAndDirection) {
  // Output video then VANC of channel 2.
  ASSERT_EQ(KESTREL_OutputFrameBufferEnableDisable(h_, 2, 8, 1), 0u);
  // In the video register, output channel c has video at bit 4c+1 and VANC at bit 4c+3, so channel
  // 2 uses 9 and 11.
  ASSERT_EQ(KESTREL_OutputFrameBufferEnableDisable(h_, 2, 9, 1), 0u);
  EXPECT_EQ(card_->Peek(kestrel::REG_VIDEO_ENABLE), (1u << 9) | (1u << 11));
  EXPECT_EQ(card_->Peek(kestrel::REG_AUDIO_ENABLE), 0u);
  // All three of input channel 0.
  ASSERT_EQ(KESTREL_InputFrameBufferEnableDisable(h_, 0, 11, 1), 0u);
  // Type 11 stands for video, VANC and audio together. The input bits lie 16 above the output bits
  // in the video register and 8 above in the audio register, where channel c uses bit 2c+1.
  EXPECT_EQ(card_->Peek(kestrel::REG_VIDEO_ENABLE),
            (1u << 9) | (1u << 11) | (1u << 17) | (1u << 19));
  EXPECT_EQ(card_->Peek(kestrel::REG_AUDIO_ENABLE), 1u << 9);
  // Output audio of channel 3, input audio of channel 3.
  ASSERT_EQ(KESTREL_OutputFrameBufferEnableDisable(h_, 3, 10, 1), 0u);
  ASSERT_EQ(KESTREL_InputFrameBufferEnableDisable(h_, 3, 10, 1), 0u);
  EXPECT_EQ(card_->Peek(kestrel::REG_AUDIO_ENABLE), (1u << 9) | (1u << 7) | (1u << 15));
  // Disabling clears only the named bits.
  ASSERT_EQ(KESTREL_InputFrameBufferEnableDisable(h_, 0, 9, 0), 0u);
  // Type 9 is VANC, so only bit 19 goes; the channel's video at bit 17 stays on.
  EXPECT_EQ(card_->Peek(kestrel::REG_VIDEO_ENABLE), (1u << 9) | (1u << 11) | (1u << 17));

  int on = -1;
  struct Case {
    bool input;
    uint32_t channel, type;
    int expected;
  };
  // Type 11 reports 1 only when all three parts are on. Output 2 lacks audio, input 0 has just
  // lost its VANC and input 3 has audio alone, so each of them gives 0.
  const Case cases[] = {{false, 2, 8, 1}, {false, 2, 9, 1}, {false, 2, 10, 0}, {false, 2, 11, 0},
                        {true, 0, 8, 1},  {true, 0, 9, 0},  {true, 0, 10, 1},  {true, 0, 11, 0},
                        {true, 3, 10, 1}, {true, 3, 11, 0}, {false, 3, 10, 1}, {false, 0, 8, 0}};
  for (const Case& k : cases) {
    auto is = k.input ? KESTREL_IsInputFrameBufferEnabled : KESTREL_IsOutputFrameBufferEnabled;
    ASSERT_EQ(is(h_, k.channel, k.type, &on), 0u);
    EXPECT_EQ(on, k.expected) << k.input << " " << k.channel << " " << k.type;
  }
  ASSERT_EQ(KESTREL_InputFrameBufferEnableDisable(h_, 0, 9, 1), 0u);
  // With VANC back, input channel 0 has all three parts on again.
  ASSERT_EQ(KESTREL_IsInputFrameBufferEnabled(h_, 0, 11, &on), 0u);
  EXPECT_EQ(on, 1);

  // Bad channel or type: refused, nothing written.
  uint32_t video = card_->Peek(kestrel::REG_VIDEO_ENABLE),
           audio = card_->Peek(kestrel::REG_AUDIO_ENABLE);
  // One channel past the end and the types just outside 8 to 11. The calls disable, since a
  // channel 4 let through as an output would clear bit 17, which input channel 0 has set.
  for (auto [channel, type] : {std::pair{4u, 8u}, {0u, 7u}, {0u, 12u}}) {
    EXPECT_EQ(KESTREL_InputFrameBufferEnableDisable(h_, channel, type, 0),
              KESTREL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(KESTREL_OutputFrameBufferEnableDisable(h_, channel, type, 0),
              KESTREL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(KESTREL_IsOutputFrameBufferEnabled(h_, channel, type, &on),
              KESTREL_STATUS_INVALID_PARAMETER);
  }
  EXPECT_EQ(card_->Peek(kestrel::REG_VIDEO_ENABLE), video);
  EXPECT_EQ(card_->Peek(kestrel::REG_AUDIO_ENABLE), audio);
}

TEST_F(pyrrhite_status_Card, ConcurrentSettersKeepEachOthersBits) {
  // Four threads toggle their own channel's bits of the shared registers;
  // without the register mutex their read-modify-writes would lose bits.
  std::vector<std::thread> threads;
  for (uint32_t c = 0; c < 4; ++c) {
    threads.emplace_back([this, c] {
      // The last round is i = 149, which switches everything off, so the final values below come
      // from the closing calls alone.
      for (int i = 0; i < 150; ++i) {
        KESTREL_OutputFrameBufferEnableDisable(h_, c, 11, (i & 1) == 0);
        KESTREL_SetOutputFrameBufferVancEnabled(h_, c, (i & 1) == 0);
        KESTREL_ColorSpace cs{static_cast<int32_t>(i % 3), i & 1};
        KESTREL_SetOutputFrameBufferColorSpace(h_, c, &cs);
      }
      // Last word: on, and colour space (2, 1).
      KESTREL_OutputFrameBufferEnableDisable(h_, c, 11, 1);
      KESTREL_SetOutputFrameBufferVancEnabled(h_, c, 1);
      KESTREL_ColorSpace cs{2, 1};
      KESTREL_SetOutputFrameBufferColorSpace(h_, c, &cs);
    });
  }
  for (auto& t : threads) t.join();
  // Each channel sets bits 4c+1 and 4c+3, which makes one digit A per channel. Audio has two bits
  // per channel, VANC one, and colour space (2, 1) is 6 in each digit.
  EXPECT_EQ(card_->Peek(kestrel::REG_VIDEO_ENABLE), 0x0000AAAAu);
  EXPECT_EQ(card_->Peek(kestrel::REG_AUDIO_ENABLE), 0x000000AAu);
  EXPECT_EQ(card_->Peek(kestrel::REG_OUTPUT_VANC_ENABLE), 0xFu);
  EXPECT_EQ(card_->Peek(kestrel::REG_OUTPUT_COLOR_SPACE), 0x6666u);
  for (uint32_t c = 0; c < 4; ++c) {
    int on = 0;
    ASSERT_EQ(KESTREL_GetOutputFrameBufferVancEnabled(h_, c, &on), 0u);
    EXPECT_EQ(on, 1);
  }
  ASSERT_EQ(KESTREL_SetOutputFrameBufferVancEnabled(h_, 2, 0), 0u);
  // Clearing bit 2 of 0xF leaves 0xB, so the other channels keep their VANC.
  EXPECT_EQ(card_->Peek(kestrel::REG_OUTPUT_VANC_ENABLE), 0xBu);
  EXPECT_EQ(KESTREL_SetOutputFrameBufferVancEnabled(h_, 4, 1), KESTREL_STATUS_INVALID_PARAMETER);
  // The register mutex is free again.
  HANDLE m = DeviceGetState(h_)->register_mutex;
  // Checked from another thread because a Win32 mutex lets its owner in again: on this thread the
  // wait would succeed even if a setter had kept it.
  std::thread other([m] {
    EXPECT_EQ(win32::WaitForSingleObject(m, 0), win32::WAIT_OBJECT_0);
    win32::ReleaseMutex(m);
  });
  other.join();
}

TEST_F(pyrrhite_status_Card, SettersNeedTheRegisterMutex) {
  // The full handle is exchanged for a register-only one, for which the setters find no register
  // mutex and refuse.
  KESTREL_DeviceRelease(h_);
  h_ = KESTREL_DeviceAcquireNoDMA(0);
  ASSERT_NE(h_, nullptr);
  KESTREL_ColorSpace cs{2, 1};
  EXPECT_EQ(KESTREL_SetInputFrameBufferColorSpace(h_, 0, &cs), KESTREL_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(KESTREL_InputFrameBufferEnableDisable(h_, 0, 8, 1), KESTREL_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(KESTREL_SetOutputFrameBufferVancEnabled(h_, 0, 1), KESTREL_STATUS_INVALID_PARAMETER);
  // The refusal comes before any write to the register.
  EXPECT_EQ(card_->Peek(kestrel::REG_VIDEO_ENABLE), 0u);
  // Getters need only the registers.
  card_->Poke(kestrel::REG_VIDEO_STATUS, 0x17);
  EXPECT_EQ(KESTREL_GetVidFormat(h_), 7);
  KESTREL_ColorSpace back{};
  card_->Poke(kestrel::REG_INPUT_COLOR_SPACE(0), 4);
  EXPECT_EQ(KESTREL_GetInputFrameBufferColorSpace(h_, 0, &back), 0u);
  // The value 4 is b2 alone, which reads as mode 2.
  EXPECT_EQ(back.mode, 2);
}

TEST_F(pyrrhite_status_Dump, ReferenceStateEAppendsA237LineDump) {
  // Some playout bookkeeping to show.
  KESTREL_OutputFrameBufferInit(h_, 0xF);
  KESTREL_TransferRequest req = Request(1, KESTREL_BUFFER_VIDEO, 4096, 0, 0, 1);
  // Sent twice so that channel 1 has something to show: the dump then gives FR 2 and NextSlot 2
  // for it, while channel 0 stays at zero.
  ASSERT_EQ(KESTREL_TransferOutputFrameBuffer(h_, &req, 1), 0u);
  ASSERT_EQ(KESTREL_TransferOutputFrameBuffer(h_, &req, 1), 0u);
  card_->Poke(0x1CFC, 0xCAFEF00Du);  // the last register of the dump
  card_->Poke(kestrel::REG_VIDEO_STATUS, 0x00000E02);
  // The getter writes the dump as a side effect when bits 8-11 of the status hold E.
  EXPECT_EQ(KESTREL_GetGenlockStatus(h_), 1);
  bool crlf = false;
  std::vector<std::string> lines = Lines(ReadLog(), &crlf);
  // One line for the time, four for the channels and 232 for the registers; at 32 bytes a line
  // these cover 0x0000 to 0x1CFF.
  ASSERT_EQ(lines.size(), 237u);
  EXPECT_TRUE(crlf);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")))
      << lines[0];
  EXPECT_EQ(lines[1], "CH: 0 FR 0 CODE:  NUM: 0x00000000 NextSlot: 0");
  EXPECT_EQ(lines[2], "CH: 1 FR 2 CODE: returning NUM: 0x00000003 NextSlot: 2");
  EXPECT_EQ(lines[5].substr(0, 13), "0x00000000:  ");
  // Offset, then eight values, each followed by two blanks.
  std::regex reg_line(R"(0x[0-9A-F]{8}:  (0x[0-9A-F]{8}  ){8})");
  // Register lines start at index 5, and each holds eight values of four bytes, so index 6 must
  // begin with 0x00000020.
  for (size_t i = 5; i < lines.size(); ++i) {
    ASSERT_TRUE(std::regex_match(lines[i], reg_line)) << i << ": " << lines[i];
    char offset[16];
    std::snprintf(offset, sizeof offset, "0x%08X", static_cast<unsigned>((i - 5) * 32));
    ASSERT_EQ(lines[i].substr(0, 10), offset);
  }
  // The video status is the fourth value of the first line; the last line
  // covers 0x1CE0 to 0x1CFC.
  EXPECT_EQ(lines[5].substr(13 + 3 * 12, 10), "0x00000E02");
  EXPECT_EQ(lines[236].substr(0, 10), "0x00001CE0");
  // The eighth value of this line is at 0x1CE0 + 7 * 4 = 0x1CFC, the register set above.
  EXPECT_EQ(lines[236].substr(13 + 7 * 12, 10), "0xCAFEF00D");
  // A second call appends a second dump.
  EXPECT_EQ(KESTREL_GetGenlockStatus(h_), 1);
  lines = Lines(ReadLog(), &crlf);
  // Twice 237: the first dump is kept and the second follows it.
  EXPECT_EQ(lines.size(), 474u);
  EXPECT_TRUE(crlf);
}

TEST_F(pyrrhite_status_Dump, NoDumpWithoutTheRequestOrWithoutTheFile) {
  // F in bits 8-11 also reports genlock, but unlike E it asks for no dump.
  card_->Poke(kestrel::REG_VIDEO_STATUS, 0x00000F00);
  EXPECT_EQ(KESTREL_GetGenlockStatus(h_), 1);
  struct stat st;
  EXPECT_NE(stat("pyrrhite.log", &st), 0);
  // A log that cannot be opened is skipped quietly.
  ASSERT_EQ(mkdir("pyrrhite.log", 0700), 0);
  card_->Poke(kestrel::REG_VIDEO_STATUS, 0x00000E00);
  // The getter's answer does not depend on whether the dump could be written.
  EXPECT_EQ(KESTREL_GetGenlockStatus(h_), 1);
  ASSERT_EQ(stat("pyrrhite.log", &st), 0);
  // Still a folder, so the library has not replaced what stood in the way.
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}
