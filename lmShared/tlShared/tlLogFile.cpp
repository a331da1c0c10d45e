// The log thread: one file owner, fed through its thread message queue.
#include "tlLogFile.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>

#include "tlStringTools.h"
#include "tl_codepage.h"
#include "tl_debug_output.h"
#include "tl_files.h"

namespace tl {

namespace {
// Null until SetLogClock stores a clock, and LogNow then falls back to Now. It is atomic because
// posting threads read it while another thread may replace it.
std::atomic<TNowFunction> g_clock{nullptr};
TDateTime LogNow() {
  // One load into a local: testing and calling the global separately could meet a null stored in
  // between.
  TNowFunction f = g_clock.load(std::memory_order_relaxed);
  return f ? f() : Now();
}
}  // namespace

void SetLogClock(TNowFunction clock) {
  g_clock.store(clock);
}

TLogObject* TLogObject::Create(TDateTime time_stamp, std::string_view msg, bool flush) {
  // The text lies directly behind the object, where Msg() reads it from this + 1. It has no
  // terminating NUL, so length_ alone bounds it; a 5-byte message takes sizeof(TLogObject) + 5
  // bytes.
  void* block = ::operator new(sizeof(TLogObject) + msg.size());
  auto* e = new (block) TLogObject;
  e->TimeStamp = time_stamp;
  e->Flush = flush;
  e->length_ = msg.size();
  // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
  if (!msg.empty())
    std::memcpy(reinterpret_cast<char*>(block) + sizeof(TLogObject), msg.data(), msg.size());
  return e;
}

void TLogObject::Free(TLogObject* entry) {
  if (!entry) return;
  // The object was built by placement new in a larger raw block, so it is destroyed by hand, which
  // releases Stream, before the block is returned.
  entry->~TLogObject();
  ::operator delete(entry);
}

TtlLogFile::TtlLogFile(const std::string& path, const std::string& base_name,
                       const std::string& version_string, TLogRotation rotation, int64_t max_files,
                       int64_t max_size, const std::string& thread_name)
    : FPath(SetTrailingChar(path, true, win32::kPathDelim)),
      FBaseName(base_name),
      FVersionString(version_string),
      FStartTime(LogNow()),
      FExtension(".log"),
      FLogRotation(rotation),
      FMaxFiles(max_files),
      FMaxSize(max_size),
      FThreadName(thread_name) {
  set_name(thread_name);
  set_priority(win32::ThreadPriority::kBelowNormal);
  // Started last, when the members exist, because Execute uses the queue pointers, the event and
  // the locks.
  Start();
}

TtlLogFile::~TtlLogFile() {
  // The join comes first: the thread still writes queued entries through FFileStream, and only
  // after it has ended can the stream be closed without a lock.
  StopThread();
  FFileStream.reset();
  std::lock_guard<win32::CriticalSection> lk(FLock);
  FLiveCache.clear();
}

void TtlLogFile::StopThread() {
  if (!Started()) return;
  // The stop message may not fit a full queue; the terminate flag always gets
  // through, and the thread then writes everything posted before it.
  win32::PostThreadMessage(Id(), WM_LOG_STOP, 0, 0);
  Terminate();
  Join();
}

// Takes ownership of the entry whatever the outcome. Before Execute has published the queue the
// pointer is null, so the entry is freed and false returned; WaitForStart rules that case out.
bool TtlLogFile::Post(TLogObject* entry) {
  win32::MessageQueue* q = FQueuePtr.load(std::memory_order_acquire);
  // After a successful post the log thread may already have freed the entry, so it must not be
  // touched again here.
  if (q && q->Post(WM_LOG_ENTRY, reinterpret_cast<uintptr_t>(entry), 0)) return true;
  TLogObject::Free(entry);
  return false;
}

bool TtlLogFile::Log(const std::string& msg, bool flush) {
  return Post(TLogObject::Create(LogNow(), msg, flush));
}

bool TtlLogFile::Log(const std::string& msg, std::istream& stream) {
  TLogObject* e = TLogObject::Create(LogNow(), msg, true);
  // Read to its end in the caller's thread, so the log thread never uses the caller's stream.
  e->Stream = std::make_unique<std::string>(std::istreambuf_iterator<char>(stream),
                                            std::istreambuf_iterator<char>());
  return Post(e);
}

bool TtlLogFile::Log(const std::string& msg, const std::vector<std::string>& lines) {
  TLogObject* e = TLogObject::Create(LogNow(), msg, true);
  e->Stream = std::make_unique<std::string>();
  // Lines "a" and "b" become a CR LF b CR LF. WriteEntry puts another CR LF before its end mark,
  // so a blank line follows the last one.
  for (const auto& l : lines) *e->Stream += win32::Utf8ToAnsi(l) + "\r\n";
  return Post(e);
}

void TtlLogFile::WaitForStart() {
  // The event is manual-reset and stays set, so later calls and further waiters pass at once.
  FStartupEvent.Wait();
}

void TtlLogFile::SetOnLog(TLogEvent handler) {
  // The log thread holds this lock while it runs the handler, so the assignment waits for a
  // running call to end.
  std::lock_guard<win32::CriticalSection> lk(FLock);
  FOnLog = std::move(handler);
}

TLogEvent TtlLogFile::OnLog() {
  std::lock_guard<win32::CriticalSection> lk(FLock);
  return FOnLog;
}

void TtlLogFile::ClearLiveCache() {
  std::lock_guard<win32::CriticalSection> lk(FLock);
  FLiveCache.clear();
}

std::string TtlLogFile::Extension() const {
  std::lock_guard<std::mutex> lk(FExtensionLock);
  return FExtension;
}

void TtlLogFile::SetExtension(const std::string& ext) {
  std::lock_guard<std::mutex> lk(FExtensionLock);
  // Takes effect at the next file change, since OpenLogFile reads the extension only when the file
  // name differs.
  FExtension = ext;
}

void TtlLogFile::SetImageSubfolder(const std::string& value) {
  size_t b = value.find_first_not_of(" \t");
  size_t e = value.find_last_not_of(" \t");
  // Trims blanks and tabs at both ends. A value of nothing else gives npos, which substr would
  // reject with an exception, so it becomes an empty string.
  std::string v = b == std::string::npos ? std::string() : value.substr(b, e - b + 1);
  FImageSubfolder = SetTrailingChar(v, true, win32::kPathDelim);
  if (!FPath.empty() && !FImageSubfolder.empty()) win32::ForceDirectories(FPath + FImageSubfolder);
}

void TtlLogFile::Execute() {
  win32::SetCurrentThreadName(FThreadName);
  FQueue = win32::EnsureMessageQueue();
  // Published before the event is set, so a caller released by WaitForStart finds the queue. The
  // release store pairs with the acquire load in Post.
  FQueuePtr.store(FQueue.get(), std::memory_order_release);
  FStartupEvent.Set();

  auto handle = [this](const win32::ThreadMessage& m) {
    if (m.message != WM_LOG_ENTRY) return;
    // Owns the entry from here, so it is freed on the early return and after an exception too.
    std::unique_ptr<TLogObject, TLogObject::Deleter> entry(reinterpret_cast<TLogObject*>(m.wparam));
    // Written before FLock is taken, so threads that want the cache or the handler do not wait for
    // the disk.
    WriteEntry(*entry);
    // This switch governs the OnLog call as well as the cache.
    if (!FUseLiveCache.load()) return;
    std::lock_guard<win32::CriticalSection> lk(FLock);
    try {
      int32_t count = FLiveCacheCount.load();
      // With a count of 3 and three entries held, the new one is added and the oldest dropped. A
      // count of 0 stops adding but leaves held entries until ClearLiveCache.
      if (count > 0) {
        FLiveCache.push_back(TLiveCacheEntry{std::string(entry->Msg()), entry->TimeStamp});
        while (FLiveCache.size() > static_cast<size_t>(count)) FLiveCache.pop_front();
      }
      if (FOnLog) {
        TLogEvent handler = FOnLog;  // the handler may replace itself
        handler(entry->TimeStamp, std::string(entry->Msg()));
      }
    } catch (...) {
    }
  };

  // Messages are taken in batches (one lock per batch, not per entry) and
  // handled strictly in the order posted.
  bool stopped = false;
  std::vector<win32::ThreadMessage> batch;
  while (!stopped && !Terminated()) {
    FQueue->GetAll(batch);
    for (const auto& m : batch) {
      if (stopped) {
        // The queue carries bare pointers, so an entry behind the stop message has to be freed
        // here or it leaks.
        if (m.message == WM_LOG_ENTRY) TLogObject::Free(reinterpret_cast<TLogObject*>(m.wparam));
      } else if (m.message == WM_LOG_STOP) {
        stopped = true;
      } else {
        handle(m);
      }
    }
  }
  // Whatever is still queued was posted before the stop unless it follows a
  // stop message; no further posts are accepted.
  for (const auto& rest : win32::CloseMessageQueue()) {
    // The flag is still false when Terminate ended the loop first. With A, stop, B left over, A is
    // written and B freed.
    if (rest.message == WM_LOG_STOP) stopped = true;
    if (!stopped) {
      handle(rest);
    } else if (rest.message == WM_LOG_ENTRY) {
      TLogObject::Free(reinterpret_cast<TLogObject*>(rest.wparam));
    }
  }
}

std::string TtlLogFile::FileNameFor(TDateTime t) const {
  // The name alone drives dated rotation. For base "app" and 5 March 2024 it is app-05-03-2024
  // daily, app-10-2024 weekly and app-2024-03 monthly.
  DateTimeParts p = DecodeDateTime(t);
  switch (FLogRotation) {
    case lrDaily:
      return FBaseName + "-" + FormatDateTime("dd-mm-yyyy", t);
    case lrWeekly: {
      // The calendar year, not the ISO week's year: 31 Dec 2024 is week 1 of "2024".
      return FBaseName + "-" + std::to_string(IsoWeekOfYear(p.year, p.month, p.day)) + "-" +
             FormatDateTime("yyyy", t);
    }
    case lrMonthly:
      return FBaseName + "-" + FormatDateTime("yyyy-mm", t);
    case lrNone:
    case lrSize:
    default:
      // A constant name; under lrSize, WriteEntry forces the change of file instead.
      return FBaseName;
  }
}

void TtlLogFile::OpenLogFile(TDateTime time_stamp) {
  std::string name = FileNameFor(time_stamp);
  if (name == FCurrentFileName) return;
  FCurrentFileName = name;
  FFileStream.reset();
  const std::string ext = Extension();
  std::string full = FPath + name + ext;
  if (!FPath.empty()) win32::ForceDirectories(FPath);

  std::unique_ptr<TFileStream> s;
  if (!win32::FileExists(full)) {
    // Creates the file and closes it again; the shared open below then serves new and existing
    // files alike.
    if (TryCreateFileStream(full, fmCreate | fmShareDenyWrite, s)) s.reset();
  } else if (FLogRotation == lrSize && win32::FileSize(full) > FMaxSize) {
    // Takes the first free number: with app.log too large and app_1.log present, the new file is
    // app_2.log.
    for (int n = 1;; ++n) {
      std::string candidate = FPath + name + "_" + std::to_string(n) + ext;
      if (!win32::FileExists(candidate)) {
        full = candidate;
        break;
      }
    }
    if (TryCreateFileStream(full, fmCreate | fmShareDenyWrite, s)) s.reset();
  }
  if (!TryCreateFileStream(full, fmOpenReadWrite | fmShareDenyWrite, FFileStream)) return;
  FFileStream->Seek(0, SeekOrigin::kEnd);
  // Runs after the open, so the new file counts towards the limit and can be recognised as the
  // open one.
  if (FLogRotation != lrNone) PurgeOldFiles();
  // A file continued after a restart already has content and gets no second header.
  if (FFileStream->Size() == 0) WriteHeader(*FFileStream);
}

void TtlLogFile::WriteHeader(TFileStream& stream) {
  std::string header = "*** " + FBaseName + " " + FVersionString + " started @ " +
                       FormatDateTime("dd-mm-yy hh:nn:ss", FStartTime) + "\r\n";
  stream.Write(win32::Utf8ToAnsi(header));
}

void TtlLogFile::PurgeOldFiles() {
  // Zero or a negative limit keeps every file.
  if (FMaxFiles <= 0) return;
  auto files = win32::ListFiles(FPath.empty() ? "." : FPath, Extension());
  if (static_cast<int64_t>(files.size()) <= FMaxFiles) return;
  // Oldest first, with the name deciding between equal creation times.
  std::sort(files.begin(), files.end(), [](const win32::FileEntry& a, const win32::FileEntry& b) {
    return a.creation_time != b.creation_time ? a.creation_time < b.creation_time : a.name < b.name;
  });
  // The open file is never deleted (on Linux that would lose everything
  // written to it afterwards); it still counts as one of those kept.
  const std::string open_name =
      FFileStream ? FFileStream->file_name().substr(FPath.size()) : std::string();
  // With 5 files and a limit of 3, the two oldest go. If one of them is the open file, it is
  // skipped and the next oldest goes instead.
  int64_t remaining = static_cast<int64_t>(files.size());
  for (const auto& f : files) {
    if (remaining <= FMaxFiles) break;
    if (f.name == open_name) continue;
    win32::DeleteFile(FPath + f.name);  // a failed delete still counts as removed
    --remaining;
  }
}

void TtlLogFile::WriteEntry(const TLogObject& entry) {
  try {
    OpenLogFile(entry.TimeStamp);
    if (!FFileStream) return;
    std::string line = FormatDateTime("dd-mm-yy hh:nn:ss.zzz", entry.TimeStamp);
    line += ": ";
    line += entry.Msg();
    line += "\r\n";
    if (FUseDebugString.load()) win32::OutputDebugString(line);
    FFileStream->Write(line);
    if (entry.Stream) {
      FFileStream->Write("[OBJECT START]\r\n");
      FFileStream->Write(*entry.Stream);
      FFileStream->Write("\r\n[OBJECT END]\r\n");
    }
    if (entry.Flush) FFileStream->FlushToDisk();
    // Clearing the name makes the next OpenLogFile pick a file afresh. The check follows the
    // write, so entries are not split: with a limit of 1000, a 50-byte entry at 990 still goes in
    // whole.
    if (FLogRotation == lrSize && FFileStream->Size() > FMaxSize) FCurrentFileName.clear();
  } catch (...) {
  }
}

// Process-wide logger.

namespace {
std::atomic<TtlLogFile*> g_global_log{nullptr};
std::mutex g_global_mutex;

// Frees the logger at process end if the program did not.
struct UnitEnd {
  // Defined after the pointer and the mutex, this object is destroyed before the mutex, so
  // FreeGlobalLog can still lock it.
  ~UnitEnd() { FreeGlobalLog(); }
} g_unit_end;
}  // namespace

bool CreateGlobalLog(const std::string& path, const std::string& base_name,
                     const std::string& version_string, TLogRotation rotation, int64_t max_files,
                     int64_t max_size, bool use_debug_string) {
  std::lock_guard<std::mutex> lk(g_global_mutex);
  if (g_global_log.load()) return false;
  auto* log =
      new TtlLogFile(path, base_name, version_string, rotation, max_files, max_size, "LogFile");
  log->SetUseDebugString(use_debug_string);
  // Waits before publishing the logger, so the first GlobalLog call already finds a queue to post
  // to.
  log->WaitForStart();
  g_global_log.store(log);
  return true;
}

void GlobalLog(const std::string& msg) {
  if (TtlLogFile* log = g_global_log.load(std::memory_order_acquire)) log->Log(msg, true);
}

TtlLogFile& GetGlobalLog() {
  TtlLogFile* log = g_global_log.load();
  if (!log) throw EAssertionFailed("Assertion failure (tlLogFile, line 576)");
  return *log;
}

void FreeGlobalLog() {
  std::lock_guard<std::mutex> lk(g_global_mutex);
  // The pointer is cleared before the destructor joins the thread. References from GetGlobalLog
  // must not be used after this call.
  delete g_global_log.exchange(nullptr);
}

}  // namespace tl
