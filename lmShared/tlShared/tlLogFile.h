// The log-file thread and the process-wide logger. Any thread hands entries
// to the log thread through its message queue and never waits for the disk;
// the thread writes dated lines, rotates and purges files, keeps a live cache
// of the newest entries and calls one OnLog handler.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <istream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tlDateTime.h"
#include "tlFileStream.h"
#include "tl_message_queue.h"
#include "tl_sync.h"
#include "tl_thread.h"

namespace tl {

enum TLogRotation { lrNone = 0, lrDaily = 1, lrWeekly = 2, lrMonthly = 3, lrSize = 4 };

// One queued entry; owned by the log thread once posted. The message text is
// stored in the same allocation as the entry, so logging costs one allocation.
class TLogObject {
 public:
  static TLogObject* Create(TDateTime time_stamp, std::string_view msg, bool flush);
  static void Free(TLogObject* entry);
  struct Deleter {
    void operator()(TLogObject* e) const { Free(e); }
  };

  TDateTime TimeStamp = 0;
  bool Flush = false;
  std::unique_ptr<std::string> Stream;  // bytes written after the line
  std::string_view Msg() const { return {reinterpret_cast<const char*>(this + 1), length_}; }

 private:
  TLogObject() = default;
  ~TLogObject() = default;
  size_t length_ = 0;
};

using TLogEvent = std::function<void(TDateTime time_stamp, const std::string& msg)>;

struct TLiveCacheEntry {
  std::string Msg;
  TDateTime TimeStamp;
};

// Raised by GetGlobalLog without a logger (a programming error).
class EAssertionFailed : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class TtlLogFile : public win32::Thread {
 public:
  static constexpr uint32_t WM_LOG_ENTRY = win32::kWmUser + 100;
  static constexpr uint32_t WM_LOG_STOP = win32::kWmUser + 102;

  // The thread runs as soon as construction has finished.
  TtlLogFile(const std::string& path, const std::string& base_name,
             const std::string& version_string, TLogRotation rotation, int64_t max_files,
             int64_t max_size, const std::string& thread_name);
  ~TtlLogFile() override;

  // Posts an entry stamped now. False when the post failed (the entry is lost).
  bool Log(const std::string& msg, bool flush);
  // With a private copy of the stream's bytes from its position to its end.
  bool Log(const std::string& msg, std::istream& stream);
  // With a copy of the lines, each ended by CR LF, in the ANSI code page.
  bool Log(const std::string& msg, const std::vector<std::string>& lines);
  void DbgLog(const std::string&) {}

  void WaitForStart();
  void Lock() { FLock.Enter(); }
  void UnLock() { FLock.Leave(); }

  // Once this returns, no call of the previous handler runs or will start.
  void SetOnLog(TLogEvent handler);
  TLogEvent OnLog();
  void ClearLiveCache();
  // Read while holding Lock.
  const std::deque<TLiveCacheEntry>& LiveCache() const { return FLiveCache; }

  std::string Extension() const;
  void SetExtension(const std::string& ext);
  bool UseDebugString() const { return FUseDebugString.load(); }
  void SetUseDebugString(bool v) { FUseDebugString.store(v); }
  int32_t LiveCacheCount() const { return FLiveCacheCount.load(); }
  void SetLiveCacheCount(int32_t v) { FLiveCacheCount.store(v); }
  bool UseLiveCache() const { return FUseLiveCache.load(); }
  void SetUseLiveCache(bool v) { FUseLiveCache.store(v); }
  const std::string& ThreadName() const { return FThreadName; }
  const std::string& ImageSubfolder() const { return FImageSubfolder; }
  void SetImageSubfolder(const std::string& value);
  const std::string& Path() const { return FPath; }
  TDateTime StartTime() const { return FStartTime; }

 protected:
  void Execute() override;
  virtual void WriteHeader(TFileStream& stream);

 private:
  bool Post(TLogObject* entry);
  void WriteEntry(const TLogObject& entry);
  void OpenLogFile(TDateTime time_stamp);
  std::string FileNameFor(TDateTime time_stamp) const;
  void PurgeOldFiles();
  void StopThread();

  std::string FPath;
  std::string FBaseName;
  std::string FVersionString;
  TDateTime FStartTime;
  std::string FExtension;
  const TLogRotation FLogRotation;
  const int64_t FMaxFiles;
  const int64_t FMaxSize;
  std::string FCurrentFileName;
  std::unique_ptr<TFileStream> FFileStream;
  std::atomic<bool> FUseDebugString{false};
  TLogEvent FOnLog;
  std::atomic<int32_t> FLiveCacheCount{0};
  std::deque<TLiveCacheEntry> FLiveCache;
  win32::CriticalSection FLock;
  std::string FThreadName;
  win32::Event FStartupEvent{win32::Event::Reset::kManual};
  std::string FImageSubfolder;
  std::atomic<bool> FUseLiveCache{true};
  mutable std::mutex FExtensionLock;
  // The log thread's queue, published once it exists: producers post to it
  // without looking the thread up.
  std::shared_ptr<win32::MessageQueue> FQueue;
  std::atomic<win32::MessageQueue*> FQueuePtr{nullptr};
};

// The clock that stamps entries and the start time; null restores Now.
// Process-wide, for tests.
using TNowFunction = TDateTime (*)();
void SetLogClock(TNowFunction clock);

// The process-wide logger.
bool CreateGlobalLog(const std::string& path, const std::string& base_name,
                     const std::string& version_string, TLogRotation rotation, int64_t max_files,
                     int64_t max_size, bool use_debug_string);
// Logs with a flush when the logger exists; otherwise does nothing.
void GlobalLog(const std::string& msg);
// Throws EAssertionFailed when there is no logger.
TtlLogFile& GetGlobalLog();
// Writes everything posted so far, then frees the logger.
void FreeGlobalLog();

}  // namespace tl
