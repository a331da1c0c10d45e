// The program as a real child process: its log in a fresh data folder, the
// launch check and the quit signals.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "child_process.h"
#include "lmStreamdeckHost.h"
#include "support/DeckTestSupport.h"
#include "tlVersionInfo.h"
#include "tl_files.h"

extern char** environ;

namespace {

// Gives each test its own temporary folder and at most one running child. A pid above 0 means a
// child not yet waited for, and held keeps a reserved port taken until TearDown.
class DeckProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this buffer, so it has to be a writable array.
    char t[] = "/tmp/deck-XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    dir = t;
  }
  void TearDown() override {
    // Reached with a live child only when a test stopped early. The check also matters because
    // kill with -1 would signal every process the user may signal.
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    if (held >= 0) ::close(held);
  }

  // A loopback port of this test's own on which nothing listens: bound
  // without SO_REUSEADDR, no other socket can take it, and a connect is refused.
  std::string RefusingPort() {
    held = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is 0, so the system picks a free one and getsockname tells which.
    socklen_t len = sizeof a;
    if (held < 0 || ::bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(held, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return "";
    return std::to_string(ntohs(a.sin_port));
  }

  // Starts the program with args; env holds only what is given (plus PATH).
  void Launch(const std::vector<std::string>& args, const std::vector<std::string>& env,
              const std::string& cwd = "") {
    std::vector<std::string> argv_s = {TALLYLINE_EXE};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    // The pointers lead into argv_s and env_s, so neither vector may change between here and
    // execve.
    for (auto& a : argv_s) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    env_s = env;
    for (char** e = environ; *e; ++e)  // keep sanitizer settings
      if (std::string(*e).find("SAN_OPTIONS=") != std::string::npos) env_s.push_back(*e);
    for (auto& e : env_s) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // Taken before the fork, since getpid in the child would give the child's own number.
    const pid_t parent = ::getpid();
    pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      testing_support::end_with_parent(parent);
      // _exit leaves out the exit handlers and buffered output that the child copied from the test
      // process. Status 127 makes a failed start differ from the expected 0.
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  int Wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    // Once reaped, the number may go to another process, so TearDown must not signal it.
    pid = -1;
    return status;
  }
  std::string LogFolder() const { return dir + "/Tavener Labs/TallylineStreamdeck/logs/"; }
  // The one log file of the run, split into lines (each must end in CR LF).
  std::vector<std::string> LogLines(const std::string& folder) {
    auto files = win32::ListFiles(folder, ".log");
    // No log file, or more than one, gives an empty list; a polling test just tries again, and a
    // line count check fails.
    if (files.size() != 1) return {};
    std::ifstream in(folder + files[0].name, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> lines;
    size_t start = 0, p;
    while ((p = text.find("\r\n", start)) != std::string::npos) {
      lines.push_back(text.substr(start, p - start));
      start = p + 2;
    }
    // A rest without CR LF becomes an extra marked line, so it upsets both the line count and the
    // text comparison.
    if (start != text.size()) lines.push_back("<unterminated>" + text.substr(start));
    return lines;
  }
  void ExpectHeaderAndLaunchLine(const std::vector<std::string>& lines,
                                 const std::string& args_text) {
    ASSERT_GE(lines.size(), 2u);
    // The dots of the version are escaped first, or they would match any character in the pattern.
    EXPECT_TRUE(std::regex_match(
        lines[0],
        std::regex(R"(\*\*\* Tallylinestreamdeck )" +
                   std::regex_replace(tl::VersionString("v"), std::regex(R"([.])"), R"(\.)") +
                   R"( started @ \d\d-\d\d-\d\d \d\d:\d\d:\d\d)")))
        << lines[0];
    const std::string stamp = R"(\d\d-\d\d-\d\d \d\d:\d\d:\d\d\.\d\d\d: )";
    // The stamp is 23 characters long: 8 for the date, a blank, 12 for the time with milliseconds,
    // then a colon and a blank. The check keeps substr within the line.
    ASSERT_GT(lines[1].size(), 23u);
    EXPECT_TRUE(std::regex_match(lines[1].substr(0, 23), std::regex(stamp))) << lines[1];
    EXPECT_EQ(lines[1].substr(23),
              std::string("TallylineStreamdeck plugin Launching: ") + TALLYLINE_EXE + args_text);
  }

  std::string dir;
  pid_t pid = -1;
  int held = -1;
  std::vector<std::string> env_s;
};

// Ends with -info but no value for it, one short of a valid launch. The test of the running loop
// appends the eighth.
const std::vector<std::string> kSeven = {"-port",          "28196",          "-pluginUUID", "UUID",
                                         "-registerEvent", "registerPlugin", "-info"};

TEST_F(DeckProgramTest, SevenValuesLogHeaderLaunchLineAndInvalidThenExitZero) {
  Launch(kSeven, {"XDG_DATA_HOME=" + dir});
  int status = Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  auto lines = LogLines(LogFolder());
  ASSERT_EQ(lines.size(), 3u);
  ExpectHeaderAndLaunchLine(lines,
                            " -port 28196 -pluginUUID UUID -registerEvent registerPlugin -info");
  EXPECT_EQ(lines[2].substr(23), "Invalid launch parameters");
}

TEST_F(DeckProgramTest, WithoutDataFolderTheLogGoesUnderTheWorkingFolder) {
  // With the child's working folder set to dir, the relative log path ends up in the same place
  // LogFolder names.
  Launch(kSeven, {}, dir);  // neither XDG_DATA_HOME nor HOME
  int status = Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(LogLines(LogFolder()).size(), 3u);
}

TEST_F(DeckProgramTest, EightValuesRunTheLoopUntilAQuitSignal) {
  // The program keeps trying to reach the application; nothing answers.
  const std::string port = RefusingPort();
  ASSERT_NE(port, "");
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    // A home folder per signal keeps each run's log apart, as LogLines accepts only a single file.
    std::string home = dir + "/home" + std::to_string(sig);
    auto args = kSeven;
    args[1] = port;
    args.push_back(
        "{\"application\": {\"version\": \"6.0\"}}");  // blanks split the 8th value; still enough
    Launch(args, {"HOME=" + home});
    std::string folder = home + "/.local/share/Tavener Labs/TallylineStreamdeck/logs/";
    // The launch line in the log shows that the program has started before it is probed and
    // signalled.
    ASSERT_TRUE(decktest::WaitUntil([&] { return LogLines(folder).size() >= 2; })) << sig;
    int probe = 0;
    // With WNOHANG, 0 means that the child exists and has not ended.
    EXPECT_EQ(waitpid(pid, &probe, WNOHANG), 0) << "the program must still run";
    kill(pid, sig);
    int status = Wait();
    // False if the signal itself had killed the process, so this shows that the program caught it
    // and left in its own way.
    ASSERT_TRUE(WIFEXITED(status)) << sig;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    auto lines = LogLines(folder);
    // Exactly three lines: the refused connection attempts must leave no entry of their own.
    ASSERT_EQ(lines.size(), 3u) << sig;
    ExpectHeaderAndLaunchLine(lines, " -port " + port +
                                         " -pluginUUID UUID -registerEvent registerPlugin -info "
                                         "\"{\"application\": {\"version\": \"6.0\"}}\"");
    EXPECT_EQ(lines[2].substr(23), "Shutting down...");
  }
}

// The whole road: the program registers with the application, forwards a key
// press to the engine, and a SIGTERM ends it with "Shutting down..." last.
TEST_F(DeckProgramTest, RegistersForwardsAKeyPressAndShutsDown) {
  // Both servers listen before the launch, since the child gets the deck's port as an argument and
  // the engine's port through the key settings.
  decktest::WsTestServer deck;
  decktest::EngineListener engine;
  Launch({"-port", std::to_string(deck.Port()), "-pluginUUID", "UUID-9", "-registerEvent",
          "registerPlugin", "-info", "{}"},
         {"XDG_DATA_HOME=" + dir});
  std::string msg;
  ASSERT_TRUE(deck.NextMessage(msg));
  EXPECT_EQ(msg, R"({"event":"registerPlugin","uuid":"UUID-9"})");
  // Port is a JSON number here, so this also covers the host's reading of settings that are not
  // strings.
  nlohmann::json settings = {
      {"Hostname", "127.0.0.1"}, {"Port", engine.Port()}, {"Command", "GO 1"}};
  auto event = [&](const char* name) {
    return nlohmann::json{{"event", name},
                          {"action", tl::THost::kActionId},
                          {"context", "key-1"},
                          {"payload", {{"settings", settings}}}}
        .dump();
  };
  deck.Send(event("willAppear"));
  // The appearing key alone must open the engine link; the press is sent only after that.
  ASSERT_TRUE(engine.Accept());
  deck.Send(event("keyDown"));
  ASSERT_TRUE(engine.WaitForText("GO 1\r\n"));

  kill(pid, SIGTERM);
  int status = Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(engine.WaitForText("never"));  // ends at the engine link's close
  EXPECT_TRUE(engine.Peer()->ClosedGracefully());
  auto lines = LogLines(LogFolder());
  ASSERT_GE(lines.size(), 7u);
  std::vector<std::string> texts;
  // A line shorter than the stamp gives an empty text instead of an out_of_range exception.
  for (auto& l : lines) texts.push_back(l.substr(std::min<size_t>(23, l.size())));
  auto has = [&](const std::string& t) {
    return std::find(texts.begin(), texts.end(), t) != texts.end();
  };
  const std::string port = std::to_string(engine.Port());
  EXPECT_TRUE(has("Connected to "));
  // The json objects sort their keys, so building the event again gives exactly the text that was
  // sent.
  EXPECT_TRUE(has("Got message: " + event("keyDown")));
  EXPECT_TRUE(has("Adding Connection to: 127.0.0.1:" + port));
  EXPECT_TRUE(has("Tallyline: Connected to device: 127.0.0.1:" + port));
  EXPECT_TRUE(has("Sending Tallyline event: 127.0.0.1:" + port + ":GO 1"));
  EXPECT_EQ(texts.back(), "Shutting down...");
  // rfind from position 0 returns 0 only for a text that starts with the prefix, so an orderly
  // shutdown must not log a lost connection.
  for (auto& t : texts) EXPECT_NE(t.rfind("Disconnected ", 0), 0u) << t;
}

}  // namespace
