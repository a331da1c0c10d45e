// Brings the simulated system up with stepped clocks for one test and checks
// that the test leaves nothing behind.
#pragma once

#include <gtest/gtest.h>

#include "device_state.h"
#include "pyrrhite.h"
#include "sim_system.h"
#include "win32_deviceio.h"
#include "win32_setupapi.h"

// The kernel layer's count of buffer mappings in a process (km_bus.h, whose
// kernel-style macros clash with the Windows layer's names).
namespace kmdf {
std::size_t UserMappingCount(kio::ProcessId process);
}

class pyrrhite_Device : public ::testing::Test {
 protected:
  void Start(unsigned cards) {
    win32::AttachToSystemHandles();
    ASSERT_GE(videosim::SystemStart(cards, videosim::ClockMode::Stepped), 0);
    started_ = true;
    handles_before_ = win32::OpenHandleCount();
  }

  void TearDown() override {
    kio::ClearInjectedFailures();
    win32::ClearSetupFailures();
    pyrrhite::SetThreadStopTimeout(10000);
    if (started_) videosim::SystemStop();
  }

  // Nothing of an acquire is left: no handle, no record, no device set, no
  // buffer mapped into this process.
  void ExpectNothingLeft() {
    EXPECT_EQ(kmdf::UserMappingCount(kio::CurrentProcess()), 0u);
    EXPECT_EQ(win32::OpenHandleCount(), handles_before_);
    EXPECT_EQ(pyrrhite::AcquiredDeviceCount(), 0u);
    EXPECT_EQ(win32::OpenDeviceInfoSetCount(), 0u);
  }

  bool started_ = false;
  std::size_t handles_before_ = 0;
};
