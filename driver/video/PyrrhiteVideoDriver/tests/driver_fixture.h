// A simulated system with one stepped card, and helpers to talk to the
// driver through the I/O manager as user mode does.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "card.h"
#include "io_manager.h"
#include "kestrel_ioctl.h"
#include "km_bus.h"
#include "sim_system.h"

namespace drivertest {

// An event as a user-mode layer would give one to the kernel: it counts sets.
class CountingEvent : public kio::EventObject {
 public:
  void Set() override {
    // The count changes under the same mutex the waiters hold, and every waiter is woken because
    // each may be waiting for a different count.
    std::lock_guard lock(mu_);
    ++sets_;
    cv_.notify_all();
  }
  int Sets() {
    std::lock_guard lock(mu_);
    return sets_;
  }
  // Waits for the total since construction to reach n, not for n further sets: with two sets
  // already made, WaitSets(2) returns at once. Returns false if the count is still short after ms
  // milliseconds, by default three minutes.
  bool WaitSets(int n, int ms = 180000) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return sets_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int sets_ = 0;
};

inline kio::Guid InterfaceClass() {
  kio::Guid g;
  EXPECT_TRUE(kio::ParseGuid(KESTREL_INTERFACE_GUID_STRING, &g));
  return g;
}

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stepped clock leaves frames to the test, which advances them with StepFrames and can
    // then expect exact counts.
    ASSERT_EQ(videosim::SystemStart(Cards(), videosim::ClockMode::Stepped), 0);
    card_ = videosim::GetCard(0);
    ASSERT_NE(card_, nullptr);
  }
  void TearDown() override {
    // These switches are global, so they are put back here even if a test stopped at a failed
    // assertion before doing so itself.
    kmdf::SetDispatchInSystemContext(false);
    kmdf::HoldDeferredCalls(false);
    kio::ClearInjectedFailures();
    videosim::SystemStop();
  }
  virtual unsigned Cards() const { return 1; }

  static kio::Handle OpenCard(unsigned index = 0) {
    auto list = kio::EnumerateInterfaces(InterfaceClass());
    EXPECT_GT(list.size(), index);
    // EXPECT does not leave the function, so a missing card returns handle 0 here instead of
    // indexing past the list.
    if (list.size() <= index) return 0;
    kio::Handle h = 0;
    EXPECT_EQ(kio::Open(list[index].path, kio::kGenericRead | kio::kGenericWrite, 0, &h), 0);
    return h;
  }
  static kio::Status Ioctl(kio::Handle h, uint32_t code, const void* in, uint32_t in_len, void* out,
                           uint32_t out_len, uint32_t* returned = nullptr) {
    uint32_t n = 0;
    kio::Status st = kio::DeviceControl(h, code, in, in_len, out, out_len, &n);
    // Stored on failure as well, so tests can check that a refused request returned 0 bytes.
    if (returned) *returned = n;
    return st;
  }
  static kio::Status ReadRegister(kio::Handle h, uint32_t offset, uint32_t* value) {
    return Ioctl(h, IOCTL_KESTREL_REGISTER_READ, &offset, 4, value, 4);
  }
  static kio::Status WriteRegister(kio::Handle h, uint32_t offset, uint32_t value) {
    KESTREL_REGISTER_WRITE w{offset, value};
    return Ioctl(h, IOCTL_KESTREL_REGISTER_WRITE, &w, sizeof w, nullptr, 0);
  }
  static kio::Status Block(kio::Handle h, bool read, uint32_t offset, uint32_t length,
                           void* buffer) {
    // The buffer travels as a 64-bit address inside the input record, not as the request's output
    // buffer, so it is the driver that has to check it.
    KESTREL_BLOCK_ACCESS b{offset, length,
                           static_cast<uint64_t>(reinterpret_cast<uintptr_t>(buffer))};
    return Ioctl(h, read ? IOCTL_KESTREL_BLOCK_READ : IOCTL_KESTREL_BLOCK_WRITE, &b, sizeof b,
                 nullptr, 0);
  }
  static kio::Status Address(kio::Handle h, uint32_t code, uint64_t* value) {
    uint32_t n = 0;
    kio::Status st = Ioctl(h, code, nullptr, 0, value, 8, &n);
    if (st == 0) {
      EXPECT_EQ(n, 8u);
    }
    return st;
  }
  static kio::Status RegisterEvent(kio::Handle h, uint32_t index, kio::Handle event) {
    KESTREL_EVENT_REGISTRATION r{index, 0, event};
    return Ioctl(h, IOCTL_KESTREL_REGISTER_EVENT, &r, sizeof r, nullptr, 0);
  }
  // A counting event inserted into the current process's handle table.
  static kio::Handle NewEvent(CountingEvent** out, uint32_t access = kio::kAccessAll) {
    // The object starts with the creator's reference, which may be dropped only after the handle
    // table has taken its own. The pointer handed out is borrowed and relies on the handle staying
    // open.
    auto* e = new CountingEvent();
    kio::Handle h = kio::InsertHandle(e, access);
    e->Release();  // the table's reference keeps it
    *out = e;
    return h;
  }

  videosim::Card* card_ = nullptr;
};

}  // namespace drivertest
