// The shared library as a host application loads it: the system side comes
// up with PYRRHITE_SIM_CARDS cards, and only the KESTREL_ functions are
// visible.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>

#include "pyrrhite.h"

namespace {

template <class F>
F Symbol(void* lib, const char* name) {
  return reinterpret_cast<F>(dlsym(lib, name));
}

}  // namespace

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
