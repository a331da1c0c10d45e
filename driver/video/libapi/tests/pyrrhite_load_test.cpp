// The shared library as a host application loads it: the system side comes
// up with PYRRHITE_SIM_CARDS cards, and only the KESTREL_ functions are
// visible.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "pyrrhite.h"

namespace {

template <class F>
F Symbol(void* lib, const char* name) {
  return reinterpret_cast<F>(dlsym(lib, name));
}

// Loads the library as a host would with PYRRHITE_SIM_CARDS set to `value`
// and exits with the number of cards it found (run in a child process).
[[noreturn]] void LoadAndExitWithCardCount(const char* value) {
  setenv("PYRRHITE_SIM_CARDS", value, 1);
  void* lib = dlopen(PYRRHITE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!lib) std::exit(100);
  auto scan = Symbol<int (*)()>(lib, "KESTREL_DeviceScan");
  std::exit(scan ? scan() : 101);
}

// A regular expression that matches `text` and nothing else.
std::string Exactly(const std::string& text) {
  std::string out = "^";
  for (char ch : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(ch) != std::string_view::npos) out += '\\';
    out += ch;
  }
  return out + "$";
}

}  // namespace

// First, while this process has no library threads to fork beside.
TEST(pyrrhite_Load, ASettingThatIsNotACardCountIsNamedWithTheCountUsed) {
  // One line on standard error, and the default of one card (not eight).
  // Control characters, quotes and backslashes of the value are shown as
  // escapes, so the value cannot break the line or end the quotes early.
  const std::pair<const char*, const char*> cases[] = {
      {"-1", "-1"},
      {"abc", "abc"},
      {"", ""},
      {"2x", "2x"},
      {" 2", " 2"},
      {"2\nPYRRHITE_SIM_CARDS=\"8\" fake", "2\\nPYRRHITE_SIM_CARDS=\\\"8\\\" fake"},
      {"1\r\t\x1b\x7f", "1\\r\\t\\x1B\\x7F"},
      {"a\\b", "a\\\\b"}};
  for (auto [value, shown] : cases) {
    SCOPED_TRACE(value);
    const std::string line =
        std::string("PYRRHITE_SIM_CARDS=\"") + shown + "\" is not a card count (0 to 8): using 1\n";
    EXPECT_EXIT(LoadAndExitWithCardCount(value), testing::ExitedWithCode(1), Exactly(line));
  }
  // A count is used as it is, without a word.
  for (auto [value, cards] : {std::pair{"0", 0}, {"2", 2}, {"02", 2}}) {
    SCOPED_TRACE(value);
    EXPECT_EXIT(LoadAndExitWithCardCount(value), testing::ExitedWithCode(cards), "^$");
  }
}

TEST(pyrrhite_Load, BringsTheConfiguredCardsUpAndServesThem) {
  setenv("PYRRHITE_SIM_CARDS", "2", 1);
  void* lib = dlopen(PYRRHITE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto scan = Symbol<int (*)()>(lib, "KESTREL_DeviceScan");
  auto acquire = Symbol<KESTREL_HANDLE (*)(int)>(lib, "KESTREL_DeviceAcquire");
  auto release = Symbol<void (*)(KESTREL_HANDLE)>(lib, "KESTREL_DeviceRelease");
  auto rw = Symbol<int (*)(KESTREL_HANDLE, int, uint32_t, uint32_t*)>(lib, "KESTREL_ReadWriteAddr");
  auto last_err = Symbol<const char* (*)()>(lib, "KESTREL_GetLastErr");
  ASSERT_TRUE(scan && acquire && release && rw && last_err);
  // Nothing of the layers inside leaks out as a symbol.
  EXPECT_EQ(dlsym(lib, "_ZN5win3211CloseHandleEPv"), nullptr);

  EXPECT_EQ(scan(), 2);
  EXPECT_STREQ(last_err(), "");
  KESTREL_HANDLE a = acquire(0);
  KESTREL_HANDLE b = acquire(1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  uint32_t v = 0xA5;
  EXPECT_TRUE(rw(b, 0, 0x024, &v));
  uint32_t back = 0;
  EXPECT_TRUE(rw(b, 1, 0x024, &back));
  EXPECT_EQ(back, 0xA5u);
  release(a);
  release(b);
  // Stays loaded, as in a host: the system side goes down at exit.
}
