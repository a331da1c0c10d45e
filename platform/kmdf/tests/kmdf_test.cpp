// The kernel-framework layer on its own: objects, handles, IRQL and locks,
// memory-space mapping, the I/O manager and interrupts, with a small test
// driver and a small fake device.
#include "kmdf.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "io_manager.h"
#include "km_bus.h"
#include "wait_until.h"

namespace {

// Drives the framework layer in process, with a test driver and a simulated device in place of
// real ones. The fixture loads the driver, starts the device and looks up its interface path;
// tests then send control requests that end in Control, or raise messages that run Isr and Dpc.
// The callbacks report through global counters that live across tests, so the tests compare
// differences, or one counter with another, rather than absolute values. The later tests use
// objects, locks, handles and GUID parsing without a device.
constexpr kio::Status kNoResources = static_cast<kio::Status>(0xC000009Au);

// --- a fake device: one 4 KB register range, two messages ---
class FakeFunction : public kmdf::HardwareFunction {
 public:
  std::string InstanceId() override { return "TEST\\FAKE\\0"; }
  std::vector<kmdf::ResourceDescriptor> Resources() override {
    return {{CmResourceTypeMemory, kBase, 0x1000, true}};
  }
  // Turns a physical address into a word index: kBase + 8 is regs[2]. The address must lie in the
  // 0x1000 bytes that Resources reports, which is exactly 1024 words.
  uint32_t MmioRead32(uint64_t p) override { return regs[(p - kBase) / 4].load(); }
  void MmioWrite32(uint64_t p, uint32_t v) override { regs[(p - kBase) / 4].store(v); }
  uint8_t MmioRead8(uint64_t p) override {
    // Loads the containing word and shifts the wanted byte down, lowest address first. For an
    // offset of 6, the word at 4 is shifted right by 16 bits.
    return static_cast<uint8_t>(MmioRead32(p & ~3ull) >> (8 * (p & 3)));
  }
  void MmioWrite8(uint64_t, uint8_t) override {}
  void AttachDma(kmdf::DmaSpace* s) override { dma.store(s); }
  void ConnectInterrupts(kmdf::InterruptSink* s) override {
    std::lock_guard lock(mu);
    sink = s;
  }
  void Raise(unsigned m) {
    // Held across the delivery, so ConnectInterrupts cannot swap the sink while a message is still
    // going through the old one. With no sink connected the message is simply lost.
    std::lock_guard lock(mu);
    if (sink) sink->RaiseMessage(m);
  }
  static constexpr uint64_t kBase = 0xF0000000;
  std::atomic<uint32_t> regs[1024] = {};
  std::atomic<kmdf::DmaSpace*> dma{nullptr};
  std::mutex mu;
  kmdf::InterruptSink* sink = nullptr;
};

// --- a small driver: echoes requests, counts files and deferred calls ---
struct Ctx {
  PVOID regs;
  WDFINTERRUPT interrupts[2];
  WDFCOMMONBUFFER buffer;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(Ctx, GetCtx)

std::atomic<int> g_creates{0}, g_cleanups{0}, g_dpcs{0}, g_prepared{0}, g_released{0};
// Interrupts that found their deferred call already queued.
std::atomic<int> g_queued_again{0};
constexpr ULONG kEcho = 0x9C400000;        // returns the input as output
constexpr ULONG kSameBuffer = 0x9C400004;  // output: 1 if input and output share a buffer
constexpr ULONG kReadReg = 0x9C400008;

NTSTATUS Prepare(WDFDEVICE d, WDFCMRESLIST, WDFCMRESLIST t) {
  // Takes the translated list, whose addresses are the ones to map. Index 0 is the single memory
  // range the fake device reports.
  auto* r = WdfCmResourceListGetDescriptor(t, 0);
  GetCtx(d)->regs =
      MmMapIoSpaceEx(r->u.Memory.Start, r->u.Memory.Length, PAGE_READWRITE | PAGE_NOCACHE);
  // Counts calls, not successes, so a failed mapping is included.
  ++g_prepared;
  return GetCtx(d)->regs ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}
NTSTATUS Release(WDFDEVICE d, WDFCMRESLIST) {
  // The length must match what Prepare mapped, the 0x1000 bytes from Resources. The check skips
  // the unmap when Prepare got no mapping.
  if (GetCtx(d)->regs) MmUnmapIoSpace(GetCtx(d)->regs, 0x1000);
  GetCtx(d)->regs = nullptr;
  ++g_released;
  return STATUS_SUCCESS;
}
// With a create callback configured, completing the open request is the driver's job.
void FileCreate(WDFDEVICE, WDFREQUEST r, WDFFILEOBJECT) {
  ++g_creates;
  WdfRequestComplete(r, STATUS_SUCCESS);
}
void FileCleanup(WDFFILEOBJECT) {
  ++g_cleanups;
}
// Each branch completes the request exactly once: a second completion stops the system, and a
// missing one would leave the caller waiting.
void Control(WDFQUEUE q, WDFREQUEST r, size_t out_len, size_t in_len, ULONG code) {
  PVOID in = nullptr, out = nullptr;
  if (code == kEcho) {
    WdfRequestRetrieveInputBuffer(r, 1, &in, nullptr);
    WdfRequestRetrieveOutputBuffer(r, 1, &out, nullptr);
    // Needs memmove because a request's input and output are the same system buffer, so the ranges
    // overlap.
    std::memmove(out, in, std::min(in_len, out_len));
    // Passes the input length, not the number of bytes moved; the test relies on the caller's
    // count being capped to its own buffer.
    WdfRequestCompleteWithInformation(r, STATUS_SUCCESS, in_len);
  } else if (code == kSameBuffer) {
    WdfRequestRetrieveInputBuffer(r, 1, &in, nullptr);
    WdfRequestRetrieveOutputBuffer(r, 1, &out, nullptr);
    bool same = in == out;
    static_cast<uint8_t*>(out)[0] = same ? 1 : 0;
    WdfRequestCompleteWithInformation(r, STATUS_SUCCESS, 1);
  } else if (code == kReadReg) {
    WdfRequestRetrieveOutputBuffer(r, 4, &out, nullptr);
    // Reads register 0 through the accessor, since the mapping cannot be dereferenced directly.
    ULONG v =
        READ_REGISTER_ULONG(static_cast<volatile ULONG*>(GetCtx(WdfIoQueueGetDevice(q))->regs));
    std::memcpy(out, &v, 4);
    WdfRequestCompleteWithInformation(r, STATUS_SUCCESS, 4);
  } else {
    WdfRequestComplete(r, STATUS_INVALID_DEVICE_REQUEST);
  }
}
BOOLEAN Isr(WDFINTERRUPT i, ULONG) {
  EXPECT_EQ(KeGetCurrentIrql(), DEVICE_LEVEL);
  // False means the deferred call is already pending, so this interrupt is served by that same
  // run.
  if (!WdfInterruptQueueDpcForIsr(i)) ++g_queued_again;
  return TRUE;
}
void Dpc(WDFINTERRUPT, WDFOBJECT) {
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  ++g_dpcs;
}
// Called to set up an added device: settings go into init first, then the device is created, then
// its interface, queue, interrupts and DMA objects are attached. The first failing step returns
// its status.
NTSTATUS Add(WDFDRIVER, PWDFDEVICE_INIT init) {
  WDF_PNPPOWER_EVENT_CALLBACKS pnp;
  WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&pnp);
  pnp.EvtDevicePrepareHardware = Prepare;
  pnp.EvtDeviceReleaseHardware = Release;
  WdfDeviceInitSetPnpPowerEventCallbacks(init, &pnp);
  WDF_FILEOBJECT_CONFIG fc;
  WDF_FILEOBJECT_CONFIG_INIT(&fc, FileCreate, nullptr, FileCleanup);
  WdfDeviceInitSetFileObjectConfig(init, &fc, WDF_NO_OBJECT_ATTRIBUTES);
  WDF_OBJECT_ATTRIBUTES a;
  WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&a, Ctx);
  WDFDEVICE d;
  // Reads the settings and nulls init on success, so the WdfDeviceInit calls have to come before
  // this one.
  NTSTATUS st = WdfDeviceCreate(&init, &a, &d);
  if (!NT_SUCCESS(st)) return st;
  // Must equal the GUID in SetUp, or the fixture finds no interface to open.
  GUID g = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
  if (!NT_SUCCESS(st = WdfDeviceCreateDeviceInterface(d, &g, nullptr))) return st;
  WDF_IO_QUEUE_CONFIG qc;
  WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(&qc, WdfIoQueueDispatchParallel);
  qc.EvtIoDeviceControl = Control;
  if (!NT_SUCCESS(st = WdfIoQueueCreate(d, &qc, WDF_NO_OBJECT_ATTRIBUTES, nullptr))) return st;
  WDF_INTERRUPT_CONFIG ic;
  WDF_INTERRUPT_CONFIG_INIT(&ic, Isr, Dpc);
  // Two objects serve two messages, which leaves message 2 without a receiver for the
  // dropped-interrupt check.
  for (auto& i : GetCtx(d)->interrupts) {
    if (!NT_SUCCESS(st = WdfInterruptCreate(d, &ic, WDF_NO_OBJECT_ATTRIBUTES, &i))) return st;
  }
  WDF_DMA_ENABLER_CONFIG dc;
  WDF_DMA_ENABLER_CONFIG_INIT(&dc, WdfDmaProfilePacket64, 1 << 20);
  WDFDMAENABLER e;
  if (!NT_SUCCESS(st = WdfDmaEnablerCreate(d, &dc, WDF_NO_OBJECT_ATTRIBUTES, &e))) return st;
  // The common buffer test probes the edges of these 100000 bytes, so both lengths have to change
  // together.
  return WdfCommonBufferCreate(e, 100000, WDF_NO_OBJECT_ATTRIBUTES, &GetCtx(d)->buffer);
}
NTSTATUS Entry(DRIVER_OBJECT* o, PUNICODE_STRING p) {
  WDF_DRIVER_CONFIG c;
  WDF_DRIVER_CONFIG_INIT(&c, Add);
  // Only registers Add; no device exists until the fixture adds one.
  return WdfDriverCreate(o, p, WDF_NO_OBJECT_ATTRIBUTES, &c, nullptr);
}

// Gives each test a freshly loaded driver with one started device, and checks afterwards that no
// register mapping is left.
class kmdf_system : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each step needs the one before it. A failed ASSERT here skips the test body, but TearDown
    // still runs.
    ASSERT_EQ(kmdf::LoadDriver(Entry), 0);
    ASSERT_EQ(kmdf::AddDevice(&fn_, &node_), 0);
    ASSERT_EQ(kmdf::StartDevice(node_), 0);
    kio::Guid g{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
    auto list = kio::EnumerateInterfaces(g);
    ASSERT_EQ(list.size(), 1u);
    path_ = list[0].path;
  }
  void TearDown() override {
    // Held calls and armed failures are process-wide. A test that left early through an ASSERT
    // would otherwise pass them on to the unload and to the next test.
    kmdf::HoldDeferredCalls(false);
    kio::ClearInjectedFailures();
    kmdf::UnloadDriver();
    // Valid only after the unload, which is what makes Release drop the mapping.
    EXPECT_EQ(kmdf::IoSpaceMappingCount(), 0u);
  }
  kio::Handle Open() {
    kio::Handle h = 0;
    // A failed open is recorded but does not stop the test, which then goes on with handle 0.
    EXPECT_EQ(kio::Open(path_, kio::kGenericRead | kio::kGenericWrite, 0, &h), 0);
    return h;
  }
  FakeFunction fn_;
  kmdf::DeviceNode* node_ = nullptr;
  std::string path_;
};

TEST_F(kmdf_system, BufferedRequestsShareOneSystemBuffer) {
  kio::Handle h = Open();
  char in[6] = "hello";
  char out[4] = {};
  uint32_t n = 0;
  // The driver reports 6 bytes but the caller only gave room for 4.
  EXPECT_EQ(kio::DeviceControl(h, kEcho, in, 6, out, 4, &n), 0);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::memcmp(out, "hell", 4), 0);
  uint8_t same = 0;
  EXPECT_EQ(kio::DeviceControl(h, kSameBuffer, in, 6, &same, 1, &n), 0);
  EXPECT_EQ(same, 1);
  // A code with no branch in Control, sent without buffers, still has to come back with a status.
  EXPECT_EQ(kio::DeviceControl(h, 0x1234, nullptr, 0, nullptr, 0, &n),
            STATUS_INVALID_DEVICE_REQUEST);
  // Skip 0 makes the next use of this point fail, and the caller must see the injected status
  // unchanged.
  kio::InjectFailure("SystemBuffer", 0, kNoResources);
  EXPECT_EQ(kio::DeviceControl(h, kEcho, in, 6, out, 4, &n), kNoResources);
  EXPECT_EQ(kio::CloseHandle(h), 0);
}

TEST_F(kmdf_system, RegistersAreReachedOnlyThroughAccessors) {
  kio::Handle h = Open();
  // Set directly in the fake device, so the value can reach the caller only by way of the driver's
  // register read.
  fn_.regs[0] = 0xCAFE;
  uint32_t v = 0;
  EXPECT_EQ(kio::DeviceControl(h, kReadReg, nullptr, 0, &v, 4, nullptr), 0);
  EXPECT_EQ(v, 0xCAFEu);
  EXPECT_EQ(kmdf::IoSpaceMappingCount(), 1u);
  PVOID regs = GetCtx(kmdf::DeviceHandle(node_))->regs;
  GTEST_FLAG_SET(death_test_style, "fast");  // forks here; no re-execution under emulation
  EXPECT_DEATH(
      {
        std::fprintf(stderr, "touching the register mapping\n");
        (void)*static_cast<volatile ULONG*>(regs);
      },
      "touching the register mapping");
  kio::CloseHandle(h);
}

TEST_F(kmdf_system, FilesAreCleanedUpAtLastCloseAndAtRemoval) {
  int creates = g_creates, cleanups = g_cleanups;
  kio::Handle a = Open();
  kio::ProcessId other = kio::CreateProcess();
  // The duplicate refers to the same file, so the driver sees no second create, and cleanup waits
  // for the last of the two handles.
  kio::Handle dup = kmdf::DuplicateHandleTo(a, other);
  ASSERT_NE(dup, 0u);
  EXPECT_EQ(g_creates, creates + 1);
  kio::CloseHandle(a);
  EXPECT_EQ(g_cleanups, cleanups) << "another process still holds a handle";
  kio::DestroyProcess(other);  // closes it
  EXPECT_EQ(g_cleanups, cleanups + 1);

  kio::Handle b = Open();
  // Removal cleans up the file although b is still open. The handle itself stays valid: requests
  // on it fail, and closing it succeeds.
  kmdf::RemoveDevice(node_);
  EXPECT_EQ(g_cleanups, cleanups + 2);
  EXPECT_EQ(kio::DeviceControl(b, kEcho, nullptr, 0, nullptr, 0, nullptr), STATUS_DEVICE_REMOVED);
  EXPECT_EQ(kio::CloseHandle(b), 0);
  EXPECT_TRUE(
      kio::EnumerateInterfaces(kio::Guid{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}})
          .empty());
}

// Closes, opens and requests run against a removal with no ordering between them, so each run may
// interleave differently. What must hold is the balance of creates and cleanups.
TEST_F(kmdf_system, ClosesAndOpensRacingARemovalCleanUpEachFileOnce) {
  int cleanups = g_cleanups;
  int creates = g_creates;
  std::vector<kio::Handle> handles;
  for (int i = 0; i < 16; ++i) handles.push_back(Open());
  std::thread closer([&] {
    for (kio::Handle h : handles) kio::CloseHandle(h);
  });
  std::thread opener([&] {
    for (int i = 0; i < 30; ++i) {
      kio::Handle h = 0;
      kio::Status st = kio::Open(path_, kio::kGenericRead, 0, &h);
      // The open may win the race, meet a device that is going away or find the path already gone.
      // Other statuses are wrong.
      EXPECT_TRUE(st == 0 || st == STATUS_NO_SUCH_DEVICE || st == STATUS_OBJECT_NAME_NOT_FOUND)
          << st;
      if (st == 0) kio::CloseHandle(h);
    }
  });
  std::thread caller([&] {
    for (int i = 0; i < 50; ++i) {
      uint32_t v;
      // The result is ignored because the closer or the removal may have invalidated the handle at
      // this point.
      kio::DeviceControl(handles[15], kReadReg, nullptr, 0, &v, 4, nullptr);
    }
  });
  kmdf::RemoveDevice(node_);
  closer.join();
  caller.join();
  opener.join();
  // Every file the driver created was cleaned up, once.
  EXPECT_EQ(g_cleanups - cleanups, g_creates - creates);
  // The first 16 opens finished before the race began; the opener adds between 0 and 30 more.
  EXPECT_GE(g_creates - creates, 16);
}

TEST_F(kmdf_system, AStoppedDeviceHoldsRequestsUntilRestarted) {
  kio::Handle h = Open();
  kmdf::StopDevice(node_);
  // Stopping must have run Release once for each Prepare so far, earlier tests included.
  EXPECT_EQ(g_released.load(), g_prepared.load());
  std::atomic<bool> done{false};
  std::thread caller([&] {
    uint32_t v = 0;
    EXPECT_EQ(kio::DeviceControl(h, kReadReg, nullptr, 0, &v, 4, nullptr), 0);
    done = true;
  });
  // Gives the caller time to reach the stopped device. If the thread is slow the check below still
  // holds, so the delay cannot cause a false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  // Restarting prepares the hardware again and lets the held request through; without that the
  // join would hang.
  ASSERT_EQ(kmdf::StartDevice(node_), 0);
  caller.join();
  EXPECT_TRUE(done.load());
  kio::CloseHandle(h);
}

TEST_F(kmdf_system, DeferredCallsCoalesceWhileQueued) {
  int dpcs = g_dpcs, again = g_queued_again;
  // Keeps the first deferred call from running between the raises, which would make the counts
  // depend on timing.
  kmdf::HoldDeferredCalls(true);
  fn_.Raise(1);
  fn_.Raise(1);
  fn_.Raise(0);
  // The first raise of 1 queues a call, the second finds it queued, and message 0 queues its own.
  // Three raises give one repeat and two runs.
  EXPECT_EQ(g_queued_again, again + 1);
  kmdf::HoldDeferredCalls(false);
  // The deferred calls run on the device's own thread, so the counter is settled only after this
  // wait.
  ASSERT_TRUE(kmdf::WaitInterruptsIdle(node_, testing_support::kDefaultWaitMs));
  EXPECT_EQ(g_dpcs, dpcs + 2);
  uint64_t dropped = kmdf::DroppedInterrupts();
  fn_.Raise(2);  // the device has no third interrupt object
  EXPECT_EQ(kmdf::DroppedInterrupts(), dropped + 1);
}

TEST_F(kmdf_system, CommonBuffersHaveAlignedBusAddressesTheDeviceCanReach) {
  WDFCOMMONBUFFER b = GetCtx(kmdf::DeviceHandle(node_))->buffer;
  uint64_t bus = static_cast<uint64_t>(WdfCommonBufferGetAlignedLogicalAddress(b).QuadPart);
  auto* va = static_cast<uint8_t*>(WdfCommonBufferGetAlignedVirtualAddress(b));
  EXPECT_EQ(bus % 256, 0u);
  kmdf::DmaSpace* dma = fn_.dma.load();
  ASSERT_NE(dma, nullptr);
  // The buffer covers bus to bus + 99999. The last byte alone translates, two bytes from there
  // cross the end, and bus - 1 lies before the start, so the last two checks give null.
  EXPECT_EQ(dma->Translate(bus, 100000), va);
  EXPECT_EQ(dma->Translate(bus + 99999, 1), va + 99999);
  EXPECT_EQ(dma->Translate(bus + 99999, 2), nullptr);
  EXPECT_EQ(dma->Translate(bus - 1, 1), nullptr);
  // The system space is no caller's buffer.
  PMDL mdl = IoAllocateMdl(va, 16, FALSE, FALSE, nullptr);
  // The refused user-mode probe must leave the MDL unlocked, since the same MDL is locked in
  // kernel mode next and unlocked just once.
  EXPECT_THROW(MmProbeAndLockPages(mdl, UserMode, IoReadAccess), KM_RAISED_EXCEPTION);
  MmProbeAndLockPages(mdl, KernelMode, IoReadAccess);
  MmUnlockPages(mdl);
  IoFreeMdl(mdl);
}

TEST(kmdf_objects, ChildrenGoFirstAndContextsAreTyped) {
  // Static because the callbacks are lambdas without captures, used as plain function pointers,
  // and cannot reach a local.
  static std::vector<int>* order = new std::vector<int>();
  order->clear();
  struct A {
    int x;
  };
  struct B {
    int y;
  };
  WDF_OBJECT_ATTRIBUTES pa;
  WDF_OBJECT_ATTRIBUTES_INIT(&pa);
  pa.EvtCleanupCallback = [](WDFOBJECT) { order->push_back(1); };
  WDFWAITLOCK parent;
  ASSERT_EQ(WdfWaitLockCreate(&pa, &parent), 0);
  WDF_OBJECT_ATTRIBUTES ca;
  WDF_OBJECT_ATTRIBUTES_INIT(&ca);
  // Ties the child's life to the parent: deleting the parent below deletes both, so the child is
  // not deleted on its own.
  ca.ParentObject = parent;
  ca.EvtCleanupCallback = [](WDFOBJECT) { order->push_back(2); };
  WDFSPINLOCK child;
  ASSERT_EQ(WdfSpinLockCreate(&ca, &child), 0);
  static const WDF_OBJECT_CONTEXT_TYPE_INFO a_info = {sizeof(WDF_OBJECT_CONTEXT_TYPE_INFO), "A",
                                                      sizeof(A)};
  static const WDF_OBJECT_CONTEXT_TYPE_INFO b_info = {sizeof(WDF_OBJECT_CONTEXT_TYPE_INFO), "B",
                                                      sizeof(B)};
  WDF_OBJECT_ATTRIBUTES xa;
  WDF_OBJECT_ATTRIBUTES_INIT(&xa);
  xa.ContextTypeInfo = &a_info;
  PVOID mem = nullptr;
  ASSERT_EQ(WdfObjectAllocateContext(child, &xa, &mem), 0);
  EXPECT_EQ(static_cast<A*>(mem)->x, 0);
  EXPECT_EQ(WdfObjectGetTypedContextWorker(child, &a_info), mem);
  // A and B have the same size, so a null here shows that the lookup goes by type info and not by
  // size.
  EXPECT_EQ(WdfObjectGetTypedContextWorker(child, &b_info), nullptr);
  // A second context of the same type is refused; it does not replace the first.
  EXPECT_EQ(WdfObjectAllocateContext(child, &xa, &mem), STATUS_OBJECT_NAME_EXISTS);
  WdfObjectDelete(parent);
  EXPECT_EQ(*order, (std::vector<int>{2, 1}));
}

TEST(kmdf_locks, SpinLocksRaiseIrqlAndWaitLocksDemandPassive) {
  WDFSPINLOCK s;
  ASSERT_EQ(WdfSpinLockCreate(WDF_NO_OBJECT_ATTRIBUTES, &s), 0);
  WDFWAITLOCK w;
  ASSERT_EQ(WdfWaitLockCreate(WDF_NO_OBJECT_ATTRIBUTES, &w), 0);
  WdfSpinLockAcquire(s);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  WdfSpinLockRelease(s);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  ASSERT_EQ(WdfWaitLockAcquire(w, nullptr), 0);
  LONGLONG zero = 0;
  // A zero timeout tries once without waiting. It needs another thread, because this one holds the
  // lock, and joining at once keeps the lock held until the attempt is over.
  std::thread([&] { EXPECT_EQ(WdfWaitLockAcquire(w, &zero), STATUS_TIMEOUT); }).join();
  WdfWaitLockRelease(w);
  GTEST_FLAG_SET(death_test_style, "fast");
  // The statement runs in a forked child, so the spin lock taken there is still free here and can
  // be deleted below.
  EXPECT_DEATH(
      {
        WdfSpinLockAcquire(s);
        WdfWaitLockAcquire(w, nullptr);
      },
      "STOP: 0x0000000A");
  WdfObjectDelete(s);
  WdfObjectDelete(w);
}

TEST(kmdf_failures, InjectionSkipsThenFailsTheGivenNumberOfTimes) {
  // Skip 1 and times 2 over four calls: the first succeeds, the next two fail, and the last
  // succeeds because the rule is used up.
  kio::InjectFailure("WdfSpinLockCreate", 1, kNoResources, 2);
  std::vector<NTSTATUS> got;
  std::vector<WDFSPINLOCK> made;
  for (int i = 0; i < 4; ++i) {
    WDFSPINLOCK s = nullptr;
    got.push_back(WdfSpinLockCreate(WDF_NO_OBJECT_ATTRIBUTES, &s));
    if (got.back() == 0) made.push_back(s);
  }
  EXPECT_EQ(got, (std::vector<NTSTATUS>{0, kNoResources, kNoResources, 0}));
  for (WDFSPINLOCK s : made) WdfObjectDelete(s);
}

// Counts Set calls, so a test can tell that KeSetEvent reached this very object.
class TestEvent : public kio::EventObject {
 public:
  void Set() override { ++sets; }
  std::atomic<int> sets{0};
};

TEST(kmdf_handles, ReferencesCheckProcessTypeAndAccess) {
  auto* ev = new TestEvent();
  kio::Handle full = kio::InsertHandle(ev, kio::kAccessAll);
  kio::Handle sync_only = kio::InsertHandle(ev, kio::kAccessSynchronize);
  auto* other = new kio::KernelObject(kio::ObjectKind::Mutex);
  kio::Handle mutex = kio::InsertHandle(other, kio::kAccessAll);
  // The handle holds its own reference, so the object outlives this release until the handle is
  // closed.
  other->Release();
  // Each failing case trips a different check: granted access, object type, then presence in the
  // table.
  struct Case {
    kio::Handle h;
    NTSTATUS status;
  } cases[] = {{full, 0},
               {sync_only, STATUS_ACCESS_DENIED},
               {mutex, STATUS_OBJECT_TYPE_MISMATCH},
               {full + 1000, STATUS_INVALID_HANDLE}};
  for (const Case& c : cases) {
    PVOID obj = nullptr;
    EXPECT_EQ(
        ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(c.h)),
                                  EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &obj, nullptr),
        c.status);
    // Left null when the reference fails; otherwise the call added a reference that has to be
    // dropped here.
    if (obj) {
      KeSetEvent(static_cast<PKEVENT>(obj), 0, FALSE);
      ObDereferenceObject(obj);
    }
  }
  EXPECT_EQ(ev->sets, 1);
  // Kernel-mode references skip the access check.
  PVOID obj = nullptr;
  EXPECT_EQ(
      ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(sync_only)),
                                EVENT_MODIFY_STATE, *ExEventObjectType, KernelMode, &obj, nullptr),
      0);
  ObDereferenceObject(obj);
  {
    // Moves this thread into a new process with a handle table of its own, where the value of full
    // means nothing.
    kio::ProcessScope scope(kio::CreateProcess());
    EXPECT_EQ(kio::LookupHandle(full), nullptr);
    kio::InjectFailure("HandleTable", 0, kNoResources);
    // A handle of 0 reports the injected failure. The rule is then spent, so the next insert
    // works.
    EXPECT_EQ(kio::InsertHandle(ev, kio::kAccessAll), 0u);
    EXPECT_NE(kio::InsertHandle(ev, kio::kAccessAll), 0u);
    // Also closes the handle just inserted, and with it that handle's reference to ev.
    kio::DestroyProcess(kio::CurrentProcess());
  }
  EXPECT_EQ(kio::CloseHandle(full), 0);
  EXPECT_EQ(kio::CloseHandle(full), STATUS_INVALID_HANDLE);
  kio::CloseHandle(sync_only);
  // Drops the reference held since the event was created; those of the handles are already gone.
  ev->Release();
  kio::CloseHandle(mutex);
}

TEST(kmdf_guid, ParsesOnlyTheBracedForm) {
  kio::Guid g;
  ASSERT_TRUE(kio::ParseGuid("{6D67B895-44B6-44DE-BB7B-9F92DB954208}", &g));
  EXPECT_EQ(g.data1, 0x6D67B895u);
  EXPECT_EQ(g.data2, 0x44B6);
  EXPECT_EQ(g.data4[0], 0xBB);
  EXPECT_EQ(g.data4[7], 0x08);
  // Besides the empty text, these have no braces, one digit too few, a plus in place of a dash,
  // and a letter that is not hexadecimal.
  for (const char* bad :
       {"", "6D67B895-44B6-44DE-BB7B-9F92DB954208", "{6D67B895-44B6-44DE-BB7B-9F92DB95420}",
        "{6D67B895+44B6-44DE-BB7B-9F92DB954208}", "{6D67B895-44B6-44DE-BB7B-9F92DB95420G}"}) {
    EXPECT_FALSE(kio::ParseGuid(bad, &g)) << bad;
  }
}

}  // namespace
