// The command-line splitter and the launch values.
#include "CommandLineOptions.h"

#include <gtest/gtest.h>

using namespace CommandLineOptions;
using V = std::vector<std::string>;

// Quotes only switch the splitting off and on and may open inside a word, so x"y z"w becomes xy
// zw. Control characters such as \x01 part arguments just as blanks do.
TEST(DeckCommandLine, SplitsLikeThePlatformArgumentReader) {
  struct {
    std::string line;
    V args;
  } cases[] = {{"prog a b", {"prog", "a", "b"}},
               {"  prog\t a\x01\x1f b  ", {"prog", "a", "b"}},
               {"prog \"a b\" c", {"prog", "a b", "c"}},
               {"prog x\"y z\"w", {"prog", "xy zw"}},
               {"prog \"\" a", {"prog", "a"}},  // empty quote pair skipped
               {"prog a \"\"\"\" b", {"prog", "a", "b"}},
               {"prog \"unterminated run", {"prog", "unterminated run"}},
               {"prog a\\\"b c\\\" d", {"prog", "a\\b c\\", "d"}},  // no escape character
               {"", {}}};
  for (auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

// Arguments that are empty or hold a blank get quotes, but quotes inside them are not escaped. The
// round trip is therefore checked with arguments free of quotes.
TEST(DeckCommandLine, JoinQuotesWhatTheSplitterWouldCut) {
  const char* argv[] = {"/opt/x/TallylineStreamDeck", "-port", "28196", "-info", "{\"a\": 1}", ""};
  EXPECT_EQ(JoinCommandLine(6, argv),
            "/opt/x/TallylineStreamDeck -port 28196 -info \"{\"a\": 1}\" \"\"");
  const char* plain[] = {"p", "a b", "c"};
  EXPECT_EQ(SplitCommandLine(JoinCommandLine(3, plain)), (V{"p", "a b", "c"}));
}

// The limits of int32_t are exact: 2147483647 is kept and one more gives 0. Signs are accepted,
// but a sign without digits is not a number.
TEST(DeckCommandLine, PortIsADecimalIntegerOrZero) {
  struct {
    std::string text;
    int32_t port;
  } cases[] = {{"7788", 7788},
               {"abc", 0},
               {"", 0},
               {"-5", -5},
               {"+12", 12},
               {"12x", 0},
               {"-", 0},
               {"2147483647", 2147483647},
               {"2147483648", 0},
               {"-2147483648", INT32_MIN},
               {"99999999999999999999", 0}};
  for (auto& c : cases) EXPECT_EQ(StrToIntDef0(c.text), c.port) << c.text;
}

// Values are taken from indexes 2, 4, 6 and 8, whatever the option names before them say.
TEST(DeckCommandLine, StoreTakesTheValuePositionsOnly) {
  Store({"prog", "-x", "28196", "-y", "UUID-1", "-z", "registerPlugin", "-w", "{}", "extra"});
  EXPECT_EQ(Port, 28196);
  EXPECT_EQ(PluginUUID, "UUID-1");
  EXPECT_EQ(RegisterEvent, "registerPlugin");
  EXPECT_EQ(Info, "{}");
  // The second call must replace the old port: "abc" gives 0, not the 28196 left from before.
  Store({"prog", "-port", "abc", "-a", "b", "-c", "d", "-e", "f"});
  EXPECT_EQ(Port, 0);
  // The values are globals of the namespace, so they are emptied for whatever test runs next.
  Clear();
  EXPECT_EQ(PluginUUID, "");
}
