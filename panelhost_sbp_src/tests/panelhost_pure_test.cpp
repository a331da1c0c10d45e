// Network files, address queries, SLP texts, sensors and the delay queue.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "delay_queue.h"
#include "gpio.h"
#include "int_parse.h"
#include "net_files.h"
#include "net_queries.h"
#include "process_guard.h"
#include "sensors.h"
#include "slp_text.h"

namespace panelhost {
namespace {

// A file that cannot be opened reads as an empty string, so a comparison with expected contents
// fails rather than throwing.
std::string slurp(const std::string& p) {
  std::ifstream f(p);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class TempDir {
 public:
  // Under the test's own temporary folder, which a later run clears should
  // this test be killed before its clean-up.
  TempDir() : path(testing_support::make_test_dir("panelhost_pure_")) {}
  ~TempDir() {
    // With an error_code, remove_all reports a failed removal there instead of throwing out of a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

TEST(PanelhostIntParse, SaturatesLikeTheThirtyTwoBitBoard) {
  // 4294967296 is 2^32: plain 32-bit truncation would give 0, so this tells clamping from
  // wrapping.
  EXPECT_EQ(parse_i32("4294967296", 10), INT32_MAX);
  EXPECT_EQ(parse_i32("-99999999999", 10), INT32_MIN);
  EXPECT_EQ(parse_i32("0x10", 0), 16);
  EXPECT_EQ(parse_u32("99999999999", 0), UINT32_MAX);
  const char* end = nullptr;
  // A minus sign is refused for unsigned values: the result is 0 and end stays at the start of the
  // text, which lets a caller tell this from a real "0".
  EXPECT_EQ(parse_u32("-5", 0, &end), 0u);
  EXPECT_STREQ(end, "-5");
}

TEST(PanelhostNetFiles, EthConfRoundTripsAndSkipsBadLines) {
  TempDir d;
  // inet_addr returns the address in network byte order, and the record holds it in that form, so
  // the fields can be compared directly after the round trip.
  EthConf rec{
      "eth0", 1, 1, ::inet_addr("10.0.0.7"), ::inet_addr("255.255.0.0"), ::inet_addr("10.0.0.1")};
  std::string p = d.path + "/eth0.conf";
  ASSERT_TRUE(write_eth_conf(p, rec));
  EXPECT_EQ(slurp(p),
            "NET_ID=eth0\nENABLE_IF=1\nSTATIC_MODE=1\nIP_ADDRESS=10.0.0.7\nSUBNET_MASK=255.255.0."
            "0\nGATEWAY=10.0.0.1\n");
  auto back = read_eth_conf(p);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->enable, 1);
  EXPECT_EQ(back->static_mode, 1);
  EXPECT_EQ(back->address, rec.address);
  EXPECT_EQ(back->netmask, rec.netmask);
  EXPECT_EQ(back->gateway, rec.gateway);
  EXPECT_FALSE(read_eth_conf(d.path + "/none.conf"));

  // A line with an empty key or without "=" must not stop the lines after it from being read. The
  // value 7 comes back as 7, not reduced to a flag, and a carriage return before the newline does
  // no harm.
  EthConf odd =
      parse_eth_conf("=ENABLE_IF=1\nnoequals\nSTATIC_MODE=0\r\nENABLE_IF=7\nIP_ADDRESS=1.2.3.4\n");
  EXPECT_EQ(odd.enable, 7);
  EXPECT_EQ(odd.static_mode, 0);
  EXPECT_EQ(odd.address, ::inet_addr("1.2.3.4"));
}

TEST(PanelhostNetFiles, TessanetDefaultsAndRecord) {
  TessanetCfg none = parse_tessanet_cfg("");
  EXPECT_EQ(none.ftp_port, 21);
  EXPECT_EQ(none.send_logs, 1);
  TempDir d;
  TessanetCfg rec{::inet_addr("192.168.0.123"), 8821, 0, 2};
  std::string p = d.path + "/tessaNET.cfg";
  ASSERT_TRUE(write_tessanet_cfg(p, rec));
  EXPECT_EQ(slurp(p),
            "TESSARITE_IP=192.168.0.123\nTESSARITE_FTP_PORT=8821\nTESSARITE_SEND_LOGS=0\nTESSARITE_"
            "SLOT=2\n");
  // If the read failed, value_or would supply the defaults, whose port is 21 and not 8821, so the
  // comparison would still fail.
  EXPECT_EQ(read_tessanet_cfg(p).value_or(TessanetCfg{}), rec);
  EXPECT_EQ(format_syslog_conf(::inet_addr("10.1.1.1")), "REMOTE_IP=10.1.1.1\n");
}

// The configuration path is a symbolic link to another file. The write has to replace the link and
// leave its target alone; the second write then goes over an ordinary file. A missing folder must
// be reported as a failure.
TEST(PanelhostNetFiles, WriterDoesNotFollowALink) {
  TempDir d;
  std::string victim = d.path + "/victim";
  std::ofstream(victim) << "precious\n";
  std::string p = d.path + "/eth1.conf";
  ASSERT_EQ(::symlink(victim.c_str(), p.c_str()), 0);
  ASSERT_TRUE(write_eth_conf(p, EthConf{"eth1"}));
  EXPECT_EQ(slurp(victim), "precious\n");
  EXPECT_TRUE(write_eth_conf(p, EthConf{"eth1"}));
  EXPECT_FALSE(write_tessanet_cfg(d.path + "/no/such/dir/t.cfg", {}));
}

// The awk programs run on the host's POSIX awk over board-style outputs.
class PanelhostQueries : public ::testing::Test {
 protected:
  // BOARD_ROOT makes the board layer look for programs under the temporary folder and also lets
  // commands run at all. The scripts must therefore exist at the same relative paths as on the
  // board. The awk script hands its arguments on to the host's awk unchanged.
  void SetUp() override {
    root = dir.path;
    for (const char* sub : {"/bin", "/sbin"}) ::mkdir((root + sub).c_str(), 0755);
    script("/bin/awk", "exec /usr/bin/awk \"$@\"\n");
    ::setenv("BOARD_ROOT", root.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("BOARD_ROOT"); }
  // The "#!/bin/sh" line and the execute bits are needed because the board layer starts the file
  // directly with execv, without a shell in between.
  void script(const std::string& rel, const std::string& body) {
    std::ofstream(root + rel) << "#!/bin/sh\n" << body;
    ::chmod((root + rel).c_str(), 0755);
  }
  // The text goes into a file that the scripts print, so it needs no shell quoting. The scripts
  // find it through BOARD_ROOT, which they inherit from the test process. They ignore their
  // arguments, so the same text comes back for any interface.
  void ifconfig(const std::string& text) {
    std::ofstream(root + "/out") << text;
    script("/sbin/ifconfig", "cat \"$BOARD_ROOT/out\"\n");
    script("/bin/ifconfig", "cat \"$BOARD_ROOT/out\"\n");
  }
  TempDir dir;
  std::string root;
};

// Covers the "inet addr:" and the plain "inet" layout, and an interface without an address. The
// inet6 line in the first case must not be taken for the IPv4 address, and a field that is absent
// must give an empty string.
TEST_F(PanelhostQueries, AddressNetmaskAndMacFromEitherIfconfigStyle) {
  struct Case {
    const char* out;
    const char* ip;
    const char* mask;
    const char* mac;
  } cases[] = {
      {"eth0      Link encap:Ethernet  HWaddr 00:0A:35:00:1E:53  \n"
       "          inet addr:192.168.1.50  Bcast:192.168.1.255  Mask:255.255.255.0\n"
       "          inet6 addr: fe80::1/64 Scope:Link\n",
       "192.168.1.50", "255.255.255.0", "00:0A:35:00:1E:53"},
      {"eth0: flags=4163<UP>  mtu 1500\n        inet 10.2.3.4  netmask 255.0.0.0  broadcast "
       "10.255.255.255\n",
       "10.2.3.4", "255.0.0.0", ""},
      {"eth1      Link encap:Ethernet  HWaddr 00:0A:35:00:1E:54\n          BROADCAST MULTICAST  "
       "MTU:1500\n",
       "", "", "00:0A:35:00:1E:54"},
  };
  int mac_index = 0;
  for (const Case& c : cases) {
    ifconfig(c.out);
    EXPECT_EQ(get_eth_ip_addr(0), c.ip) << c.out;
    EXPECT_EQ(get_eth_netmask(0), c.mask) << c.out;
    // The "?" stands for a query that returned no value, which keeps that apart from a query that
    // ran and printed nothing, as the second case expects.
    EXPECT_EQ(read_command_output(mac_query(0)).value_or("?"), c.mac) << c.out;
    ++mac_index;
  }
  // The MAC text is fetched once and kept.
  ifconfig(cases[0].out);
  // The loop above used mac_query directly, so this is the first fetch here through the caching
  // call. After the output changes to the address ending in 54, the one ending in 53 must still
  // come back.
  EXPECT_EQ(get_eth_mac_addr(1), "00:0A:35:00:1E:53");
  ifconfig(cases[2].out);
  EXPECT_EQ(get_eth_mac_addr(1), "00:0A:35:00:1E:53");
}

TEST_F(PanelhostQueries, DefaultGatewayAndMissingCommand) {
  script("/sbin/route",
         "echo 'Kernel IP routing table'\n"
         "echo 'Destination     Gateway         Genmask         Flags Metric Ref    Use Iface'\n"
         "echo '192.168.1.0     0.0.0.0         255.255.255.0   U     0      0        0 eth0'\n"
         "echo '0.0.0.0         192.168.1.1     0.0.0.0         UG    0      0        0 eth0'\n");
  EXPECT_EQ(get_default_gateway(), "192.168.1.1");
  // A program that is not there still gets a child process, which exits without output. The result
  // is therefore an empty string and not a missing value.
  EXPECT_EQ(read_command_output({{"/sbin/nothere"}}).value_or("?"), "");
  std::string long_line(300, 'x');
  script("/sbin/route", "echo " + long_line + "\n");
  // One line of 300 characters comes back cut to 127.
  EXPECT_EQ(read_command_output({{"/sbin/route"}}).value_or("").size(), 127u);
}

TEST(PanelhostSlp, EscapesForXmlAndSlp) {
  EXPECT_EQ(xml_escape("a<b>&c"), "a&lt;b&gt;&amp;c");
  EXPECT_EQ(xml_escape("<&", true), "\\&lt;\\&amp;");
  // The tail "&amp;lt;" must lose one level of escaping only, giving "&lt;".
  EXPECT_EQ(xml_unescape("a&lt;b&gt;&amp;c&amp;lt;"), "a<b>&c&lt;");
  EXPECT_EQ(slp_escape("a(b)c,d\\e!f=g~h\ti\x7f"
                       "j"),
            "a\\28b\\29c\\2Cd\\5Ce\\21f\\3Dg\\7Eh\\09i\\7Fj");
  EXPECT_EQ(slp_escape("plain $`\"'; name"), "plain $`\"'; name");
}

// Whatever XML 1.0 cannot carry becomes "\HH"; every XML character, in any
// UTF-8 length, stays as it is.
TEST(PanelhostSlp, XmlEscapeKeepsTheTextWellFormed) {
  // The literals are split after a hex escape because "\x01b" would be read as a single escape: b
  // and c are hex digits too. Among the sequences, ED A0 80 decodes to 0xD800, EF BF BE to 0xFFFE
  // and F4 90 80 80 to 0x110000, one past the last code point. Each of their bytes is then escaped
  // on its own.
  const struct {
    std::string in, out;
  } cases[] = {
      {"tab\tnew\nline", "tab\tnew\nline"},
      {"a\x01"
       "b\x1f"
       "c\x0b"
       "d\r"
       "e\x7f",
       "a\\01b\\1Fc\\0Bd\\0De\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\x9a", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\x9a"},
      {"lone \xe9 byte", "lone \\E9 byte"},
      {"cut \xe2\x82", "cut \\E2\\82"},
      {"overlong \xc0\xbc", "overlong \\C0\\BC"},
      {"surrogate \xed\xa0\x80", "surrogate \\ED\\A0\\80"},
      {"nonchar \xef\xbf\xbe", "nonchar \\EF\\BF\\BE"},
      {"beyond \xf4\x90\x80\x80", "beyond \\F4\\90\\80\\80"},
      {"<\x02&", "&lt;\\02&amp;"},
  };
  for (const auto& c : cases) EXPECT_EQ(xml_escape(c.in), c.out) << c.in;
  // The explicit length keeps the NUL byte in the string. The backslash flag adds a "\" before the
  // entity but does not double the one in "\00".
  EXPECT_EQ(xml_escape(std::string("\0<", 2), true), "\\00\\&lt;");
}

TEST(PanelhostSlp, PropertiesFileAndSlptoolWords) {
  std::string xml = slp_properties_xml("192.168.1.50", 5253, "00:0A:35:00:1E:53", "Desk <A&B>");
  EXPECT_NE(xml.find("   <entry key=\"node-name\">Desk &lt;A&amp;B&gt;</entry>\n"),
            std::string::npos);
  EXPECT_NE(
      xml.find(
          "   <entry key=\"address\">192.168.1.50</entry>\n   <entry key=\"port\">5253</entry>\n"),
      std::string::npos);
  EXPECT_EQ(xml.substr(0, 37), "<?xml version=\"1.0\" encoding=\"UTF-8\" ");
  EXPECT_EQ(xml.substr(xml.size() - 17), "   </properties>\n");
  // Four opening lines, seven entries and the closing tag make twelve newlines.
  EXPECT_EQ(std::count(xml.begin(), xml.end(), '\n'), 12);

  auto dereg = slptool_deregister_words("192.168.1.50", 5253);
  EXPECT_EQ(dereg, (board::Words{"slptool", "deregister",
                                 "service:broadcast-equipment:slotbay://192.168.1.50:5253"}));
  auto reg = slptool_register_words("192.168.1.50", 5253, "00:0A", "A=(x), \"$(y)\" & <z>");
  ASSERT_EQ(reg.size(), 4u);
  // Follows one name through both escapes: "<" turns into "&lt;", then "=", the parentheses and
  // the comma become hex pairs. Double quotes and "$" stay, since the word is passed as one
  // argument and no shell reads it.
  EXPECT_EQ(reg[3],
            "(node-id=00:0A),(node-name=A\\3D\\28x\\29\\2C \"$\\28y\\29\" &amp; "
            "&lt;z&gt;),(node-category=panelhost)");
  EXPECT_EQ(
      slptool_log_line(reg).substr(0, 89),
      "slptool register service:broadcast-equipment:slotbay://192.168.1.50:5253 \"(node-id=00:0A)");
}

TEST(PanelhostSensors, XadcFileGivesTheReadingsAndBoardRev) {
  // Builds a register dump of 29 lines of the form "ii:vvvv" with a newline, 8 bytes each and 232
  // in all; registers not listed are zero.
  auto reg_text = [](std::vector<std::pair<int, int>> regs) {
    int v[29] = {};
    for (auto [i, x] : regs) v[i] = x;
    std::string s;
    char line[16];
    for (int i = 0; i < 29; ++i) {
      std::snprintf(line, sizeof line, "%02x:%04x\n", i, v[i]);
      s += line;
    }
    return s;
  };
  XadcReadings r;
  // Channel n is read from register 16 + n, with the reading in the upper 12 of 16 bits, hence the
  // shifts by 4. With register 3 at 0x8000 the readings come back unscaled, so register 26 gives
  // 3302 in ch[10].
  std::string text = reg_text({{0, 0x9a30},
                               {3, 0x8000},
                               {16, 400 << 4},
                               {17, 3090 << 4},
                               {18, 3968 << 4},
                               {19, 3968 << 4},
                               {26, 3302 << 4},
                               {27, 2790 << 4}});
  ASSERT_TRUE(parse_xadc(text, r));
  EXPECT_EQ(r.temperature, 30);
  EXPECT_EQ(r.ch[10], 3302);
  EXPECT_EQ(format_board_rev(r.ch[3], r.ch[2]), "1A");
  SystemFigures sys;
  // Loads are fixed-point numbers with 16 fraction bits, so 65536 is 1.00 and 32768 is 0.50. Free
  // memory is 3 * 2^20 units of 4096 bytes, which is 3 * 2^32 bytes or 12288 MB; a 32-bit product
  // would wrap to 0.
  sys.loads[0] = 65536;
  sys.loads[1] = 32768;
  sys.freeram = 3u << 20;
  sys.totalram = 6u << 20;
  sys.mem_unit = 4096;
  SensorTexts t = make_sensor_texts(r, sys);
  // The expected figures agree with 3302 / 256 = 12.9 and 2790 / 256 = 10.9, and 30 C with 30 * 9
  // / 5 + 32 = 86 F.
  EXPECT_EQ(t.ps1, "12.9");
  EXPECT_EQ(t.ps2, "10.9");
  EXPECT_EQ(t.temperature, "30 C / 86 F");
  EXPECT_EQ(t.current, 1200);
  EXPECT_EQ(t.power, "14.5");
  EXPECT_EQ(t.loadavg, "1.00 / 0.50 / 0.00");
  EXPECT_EQ(t.memory, "12288 / 24576 MB");  // above 4 GB: no 32-bit wrap

  XadcReadings kept = r;
  // 231 bytes is the full dump without its last newline. Such a short text must be refused and
  // leave the earlier readings in place.
  EXPECT_FALSE(parse_xadc(text.substr(0, 231), kept));
  EXPECT_EQ(kept.ch, r.ch);
  // A zero reference keeps the channels.
  ASSERT_TRUE(parse_xadc(reg_text({{0, 0x9a30}}), kept));
  EXPECT_EQ(kept.ch, r.ch);
  // Unreadable ADC at start: all zero channels.
  EXPECT_EQ(format_board_rev(0, 0), std::string("32") + static_cast<char>(0x60));
  EXPECT_EQ(format_board_rev(4095 + 64, 3968), "0A");
}

TEST(PanelhostSensors, ExtremeRegisterValuesGiveFiniteFigures) {
  // Any number can stand in the register file: the power figure must not
  // overflow (UBSan checks the arithmetic), and keeps its magnitude.
  XadcReadings r;
  r.ch[0] = INT32_MAX;
  r.ch[1] = INT32_MAX;
  SensorTexts t = make_sensor_texts(r, SystemFigures{});
  // rfind with position 0 can match only at the start, so this checks the leading digits and
  // leaves the lower ones open to rounding.
  EXPECT_EQ(t.power.rfind("54043195", 0), 0u) << t.power;
  r.ch[1] = INT32_MIN;
  t = make_sensor_texts(r, SystemFigures{});
  EXPECT_EQ(t.power.rfind("-54043195", 0), 0u) << t.power;
}

// Readings of 11 and 13 raise nothing, while 10 and 14 do. Default enables leave all three alarms
// on. An alarm that is switched off but present shows as 16 in place of its own bit: in the second
// case b = 10 gives 16 and not 4. The last case suppresses two alarms and still yields a single
// 16.
TEST(PanelhostSensors, PanelStatusBitsAndSuppression) {
  struct Case {
    int a, b;
    bool m;
    AlarmEnables en;
    int want;
  } cases[] = {
      {12, 10, false, {}, 4},
      {12, 10, false, {true, false, true}, 16},
      {11, 13, false, {}, 0},
      {10, 14, true, {}, 2 | 4 | 8},
      {10, 12, true, {false, true, false}, 16},
  };
  for (const Case& c : cases)
    EXPECT_EQ(compute_panel_status(c.a, c.b, c.m, c.en), c.want) << c.a << " " << c.b;
}

TEST(PanelhostSensors, RevisionText) {
  EXPECT_EQ(clean_revision_text("1.6\n"), "1.6");
  EXPECT_TRUE(revision_mismatch("1.6"));
  EXPECT_FALSE(revision_mismatch("1.5"));
  // Text that is not a number does not count as a mismatch.
  EXPECT_FALSE(revision_mismatch("junk"));
}

TEST(PanelhostDelayQueue, RunsInOrderAndDropsTheTwentyFirst) {
  DelayQueue q;
  std::vector<std::string> ran;
  auto run = [&](const char* l) { ran.push_back(l); };
  // submit returns 0 when the command was taken and 1 when it was dropped. Each process call
  // counts as one tick, so the first call runs only the command with delay 1.
  EXPECT_EQ(q.submit(1, "slot0_a=1"), 0);
  EXPECT_EQ(q.submit(2, "slot0_b=1"), 0);
  q.process(run);
  EXPECT_EQ(ran, std::vector<std::string>{"slot0_a=1"});
  // One command is still waiting, so 19 more fill the queue to 20 and the next is refused. Its
  // percent signs must appear unchanged in the message, which shows that the text is not used as a
  // format string.
  for (int i = 0; i < 19; ++i) EXPECT_EQ(q.submit(5, "x" + std::to_string(i)), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(q.submit(5, "%s%n dropped"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "no free slots in delay queue, dropping: <%s%n dropped>\n");
  // Removal matches on part of the text, so ten of the twenty entries go. The next tick runs
  // slot0_b, leaving nine.
  q.remove("x1");  // x1 and x10..x18
  EXPECT_EQ(q.used(), 10);
  q.process(run);
  EXPECT_EQ(ran.back(), "slot0_b=1");
  EXPECT_EQ(q.used(), 9);
  // A line of 300 characters is accepted but runs shortened to 127.
  EXPECT_EQ(q.submit(1, std::string(300, 'y')), 0);
  q.process(run);
  EXPECT_EQ(ran.back(), std::string(127, 'y'));
}

TEST(PanelhostDelayQueue, CommandAndDelayValues) {
  auto c = parse_delayed_command("3   slot0_quit=1");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->ticks, 3);
  EXPECT_EQ(c->line, "slot0_quit=1");
  // The delay must lie between 1 and 2147483647 and be followed by a command; blanks alone do not
  // count as one. Larger delays are refused, not clamped.
  for (const char* bad :
       {"0 x", "-1 x", "2147483648 x", "99999999999999999999 x", "abc", "5", "5   ", ""})
    EXPECT_FALSE(parse_delayed_command(bad)) << bad;
  EXPECT_TRUE(parse_delayed_command("2147483647 x"));
  EXPECT_FALSE(parse_delayed_command(nullptr));
  EXPECT_EQ(parse_mdelay("1500").value_or(0), 1500u);
  EXPECT_EQ(parse_mdelay("0x10").value_or(0), 16u);
  // Unlike the tick count above, a millisecond delay that is too large is reduced to the cap,
  // while a negative or null one gives no value.
  EXPECT_EQ(parse_mdelay("99999999999").value_or(0), kMdelayCapMs);
  EXPECT_FALSE(parse_mdelay("-5"));
  EXPECT_FALSE(parse_mdelay(nullptr));
}

TEST(PanelhostGpio, DipSwitchIsActiveLowAndBrokenLinesReadAsOff) {
  TempDir d;
  ::setenv("BOARD_ROOT", d.path.c_str(), 1);
  std::string g = d.path + "/sys/class/gpio";
  // Plain folders and files take the place of the kernel's GPIO tree. The pin folders must exist
  // beforehand, because writing to an ordinary export file creates nothing.
  ASSERT_EQ(std::system(("mkdir -p " + g + "/gpio48 " + g + "/gpio49 && touch " + g + "/export " +
                         g + "/unexport")
                            .c_str()),
            0);
  struct Case {
    const char* v48;
    const char* v49;
    // A "0" on GPIO 48 counts 2 and a "0" on GPIO 49 counts 1, so levels 0 and 1 give 2.
    int want;
  } cases[] = {{"1", "1", 0}, {"1", "0", 1}, {"0", "1", 2}, {"0", "0", 3}};
  for (const Case& c : cases) {
    std::ofstream(g + "/gpio48/value") << c.v48 << "\n";
    std::ofstream(g + "/gpio49/value") << c.v49 << "\n";
    EXPECT_EQ(read_dip_switch(), c.want);
  }
  EXPECT_EQ(slurp(g + "/gpio48/direction"), "in\n");
  // The file holds only the last write, which shows that GPIO 49 is released after any other pin.
  EXPECT_EQ(slurp(g + "/unexport"), "49\n");
  // GPIO 48 whose direction cannot be set: not "on", whatever its value says.
  ASSERT_EQ(std::system(("rm -rf " + g + "/gpio48 && mkdir -p " + g + "/gpio48/direction").c_str()),
            0);
  std::ofstream(g + "/gpio49/value") << "1\n";
  EXPECT_EQ(gpio_access(48, "in", 0), -1);
  EXPECT_EQ(read_dip_switch(), 0);
  ::unsetenv("BOARD_ROOT");
}

}  // namespace
}  // namespace panelhost
