// The test side's Beast code (the WebSocket server) lives in this one file.
#include "DeckTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
// Boost 1.74's coroutine header uses std::exchange without including it.
#include <utility>
// clang-format off
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
// clang-format on

#include "tlLogFile.h"

namespace decktest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Runs both ends the plug-in talks to, together with its log and a main loop, inside the test
// process. WsTestServer does its socket work on one io_context thread: test calls post work there,
// and received text comes back through an inbox under a mutex and a condition variable.
// EngineListener has no thread, so its bytes are read only while a test waits in WaitForText. Both
// can stop listening and later resume on the same port, which a PortHold occupies meanwhile.
// LogCapture gathers entries from the log thread, and its waits re-check that list.
TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "decktest-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so it needs a writable copy that ends in
  // NUL.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data())) FPath = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // FPath stays empty when mkdtemp failed, and then nothing is removed. The error_code overload
  // keeps a failed removal from throwing out of the destructor.
  if (!FPath.empty()) std::filesystem::remove_all(FPath, ec);
}

LogCapture::LogCapture() {
  tl::CreateGlobalLog(FDir.Path() + "/", "decktest", "v0.0 build 0 beta", tl::lrDaily, 31, 0,
                      false);
  // The callback runs on the log thread while tests read the list from theirs, so each access to
  // FEntries takes FMutex.
  tl::GetGlobalLog().SetOnLog([this](tl::TDateTime, const std::string& msg) {
    std::lock_guard<std::mutex> g(FMutex);
    FEntries.push_back(msg);
  });
}

LogCapture::~LogCapture() {
  // The logger goes while the list, the mutex and the folder still exist: members are destroyed
  // after this body.
  tl::FreeGlobalLog();
}

std::vector<std::string> LogCapture::Entries() {
  std::lock_guard<std::mutex> g(FMutex);
  return FEntries;
}

int LogCapture::Count(const std::string& exact) {
  std::lock_guard<std::mutex> g(FMutex);
  return static_cast<int>(std::count(FEntries.begin(), FEntries.end(), exact));
}

int LogCapture::CountPrefix(const std::string& prefix) {
  std::lock_guard<std::mutex> g(FMutex);
  int n = 0;
  // Searching backwards from position 0 can match only at the very start, so the text found later
  // in an entry adds nothing.
  for (auto& e : FEntries) n += e.rfind(prefix, 0) == 0;
  return n;
}

bool LogCapture::WaitFor(const std::string& exact, int count, std::chrono::milliseconds limit) {
  // The count covers all entries since construction, so one logged before the call ends the wait
  // at once. Waiting for a repeat takes count 2.
  return WaitUntil([&] { return Count(exact) >= count; }, limit);
}

bool LogCapture::WaitForPrefix(const std::string& prefix, int count,
                               std::chrono::milliseconds limit) {
  return WaitUntil([&] { return CountPrefix(prefix) >= count; }, limit);
}

LoopThread::LoopThread() {
  FThread = std::thread([this] { FLoop.Run(); });
}

LoopThread::~LoopThread() {
  // Run has to return before the join can, and a std::thread that is still joinable would end the
  // program when destroyed.
  FLoop.Quit();
  FThread.join();
}

EngineListener::EngineListener() {
  FListener.SetAddress(htonl(INADDR_LOOPBACK));
  FListener.CreateSocket();
  FListener.Bind();
  FListener.Listen();
  FPort = FListener.Port();
}

// A wait in milliseconds as the socket's seconds and microseconds.
static int32_t WaitReadable(tl::TksSocket& s, long long ms) {
  // For example, 1500 ms becomes 1 s and 500000 us.
  return s.WaitForData(static_cast<int32_t>(ms / 1000), static_cast<int32_t>(ms % 1000 * 1000));
}

bool EngineListener::Accept(std::chrono::milliseconds limit) {
  if (WaitReadable(FListener, limit.count()) != 1) return false;
  // A new peer replaces and destroys the previous one, but FReceived keeps the text read from
  // both.
  FPeer = FListener.AcceptSocket();
  if (FPeer) ++FAccepted;
  return FPeer != nullptr;
}

bool EngineListener::WaitForText(const std::string& text, int count,
                                 std::chrono::milliseconds limit) {
  auto occurrences = [&] {
    int n = 0;
    // The search resumes behind the whole match, so overlaps do not count: "aa" occurs twice in
    // "aaaa".
    for (size_t p = FReceived.find(text); p != std::string::npos;
         p = FReceived.find(text, p + text.size()))
      ++n;
    return n;
  };
  auto deadline = Clock::now() + limit;
  // Text from earlier reads counts first, so a wait that is already satisfied needs neither a peer
  // nor time left.
  while (occurrences() < count) {
    if (!FPeer) return false;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    // A wait without data goes back to the loop head, where the deadline decides whether to go on.
    if (WaitReadable(*FPeer, left) != 1) continue;
    char buf[4096];
    int32_t n = FPeer->Read(buf, sizeof buf);
    // A closed or failed link ends the wait early. Tests rely on this when they wait for text that
    // is never sent: false then marks the close.
    if (n <= 0) return false;
    FReceived.append(buf, static_cast<size_t>(n));
  }
  return true;
}

bool PortHold::Take(uint16_t port) {
  Release();
  FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FFd < 0) return false;
  // The port's earlier connections may linger; they were made with reuse too.
  const int one = 1;
  ::setsockopt(FFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
  // Closes the unbound socket and puts FFd back to -1, so a failed Take holds nothing.
  Release();
  return false;
}

void PortHold::Release() {
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
}

bool EngineListener::StopListening() {
  // The listener must close first, because the hold cannot bind a port that is still being
  // listened on.
  FListener.Close();
  return FHold.Take(FPort);
}

bool EngineListener::ListenAgain() {
  FHold.Release();
  FListener.SetAddress(htonl(INADDR_LOOPBACK));
  FListener.SetPort(FPort);
  return FListener.CreateSocket() && FListener.Bind() && FListener.Listen();
}

// ---------------------------------------------------------------- WebSocket server

struct WsTestServer::Impl {
  struct Session {
    explicit Session(tcp::socket s) : ws(std::move(s)) {}
    websocket::stream<tcp::socket> ws;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    // The front entry is the buffer of the write in progress and must stay in place until that
    // write completes. Appending to a deque does not move it.
    std::deque<std::string> outbox;
  };

  asio::io_context io;
  // Keeps io.run() from returning when no operation is pending, as between Stop and Start.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::unique_ptr<tcp::acceptor> acceptor;
  // Once the thread runs, this, the acceptor and the hold are used on the io thread alone and need
  // no lock; m guards inbox, sessions and deflateOffered.
  std::shared_ptr<Session> session;
  std::thread thread;
  PortHold hold;

  mutable std::mutex m;
  std::condition_variable cv;
  std::deque<std::string> inbox;
  int sessions = 0;
  bool deflateOffered = false;

  void Listen(uint16_t port) {
    acceptor = std::make_unique<tcp::acceptor>(io);
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
    acceptor->open(ep.protocol());
    acceptor->set_option(asio::socket_base::reuse_address(true));
    acceptor->bind(ep);
    acceptor->listen();
    AcceptNext();
  }

  void AcceptNext() {
    acceptor->async_accept([this](beast::error_code ec, tcp::socket s) {
      if (ec) return;
      auto sess = std::make_shared<Session>(std::move(s));
      // The upgrade request is read separately so that its extension header can be inspected after
      // the handshake. The handlers capture sess, which keeps the session alive while an operation
      // is pending.
      http::async_read(sess->ws.next_layer(), sess->buffer, sess->request,
                       [this, sess](beast::error_code ec2, size_t) {
                         if (ec2) return;
                         websocket::permessage_deflate pmd;
                         pmd.server_enable = true;
                         sess->ws.set_option(pmd);
                         sess->ws.async_accept(sess->request, [this, sess](beast::error_code ec3) {
                           if (ec3) return;
                           {
                             std::lock_guard<std::mutex> g(m);
                             ++sessions;
                             deflateOffered =
                                 std::string(sess->request[http::field::sec_websocket_extensions])
                                     .find("permessage-deflate") != std::string::npos;
                           }
                           // One session is current at a time: a newer handshake closes the older
                           // socket, whose pending read then fails and ends its chain.
                           if (session) {
                             beast::error_code ignore;
                             session->ws.next_layer().close(ignore);
                           }
                           // Set before the first read starts, so a test that has received a
                           // message can Send and find the session.
                           session = sess;
                           sess->buffer.clear();
                           Read(sess);
                           cv.notify_all();
                         });
                       });
      // Re-armed without waiting for the handshake above. Closing the acceptor makes the pending
      // accept fail, which ends this chain.
      AcceptNext();
    });
  }

  void Read(std::shared_ptr<Session> s) {
    s->ws.async_read(s->buffer, [this, s](beast::error_code ec, size_t) {
      if (ec) return;
      {
        std::lock_guard<std::mutex> g(m);
        inbox.push_back(beast::buffers_to_string(s->buffer.data()));
      }
      cv.notify_all();
      // Without this the next message would be appended to the one just delivered.
      s->buffer.consume(s->buffer.size());
      Read(s);
    });
  }

  void Write(std::shared_ptr<Session> s) {
    s->ws.text(true);
    s->ws.async_write(asio::buffer(s->outbox.front()), [this, s](beast::error_code ec, size_t) {
      if (ec) return;
      // Only now may the text go. The next write starts from here because the stream allows one
      // write at a time.
      s->outbox.pop_front();
      if (!s->outbox.empty()) Write(s);
    });
  }
};

WsTestServer::WsTestServer() : FImpl(std::make_unique<Impl>()) {
  // Port 0 lets the system choose. Listening before the thread starts means the port is known, and
  // connections can queue, when the constructor returns.
  FImpl->Listen(0);
  FPort = FImpl->acceptor->local_endpoint().port();
  FImpl->thread = std::thread([this] { FImpl->io.run(); });
}

WsTestServer::~WsTestServer() {
  asio::post(FImpl->io, [this] {
    beast::error_code ignore;
    if (FImpl->acceptor) FImpl->acceptor->close(ignore);
    if (FImpl->session) FImpl->session->ws.next_layer().close(ignore);
    FImpl->work.reset();
    // Ends run() even with handlers still pending, so the join below returns.
    FImpl->io.stop();
  });
  FImpl->thread.join();
}

bool WsTestServer::NextMessage(std::string& out, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> l(FImpl->m);
  // The predicate is tested before sleeping, so a message that came earlier is returned at once.
  // On a timeout out is left unchanged.
  if (!FImpl->cv.wait_for(l, limit, [&] { return !FImpl->inbox.empty(); })) return false;
  out = FImpl->inbox.front();
  FImpl->inbox.pop_front();
  return true;
}

bool WsTestServer::WaitMessage(const std::function<bool(const std::string&)>& pred,
                               std::string* out, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  std::string msg;
  for (;;) {
    // All skipped messages share one deadline: with a limit of 1000 ms, a mismatch after 300 ms
    // leaves 700. Skipped messages are gone from the inbox.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !NextMessage(msg, left)) return false;
    if (pred(msg)) {
      if (out) *out = msg;
      return true;
    }
  }
}

void WsTestServer::Send(const std::string& text) {
  asio::post(FImpl->io, [this, text] {
    auto s = FImpl->session;
    // Text sent before a handshake is done is dropped silently, so tests wait for the registration
    // first.
    if (!s) return;
    s->outbox.push_back(text);
    // Size 1 means no write was running. With A in progress, B makes the size 2 and is sent by A's
    // completion.
    if (s->outbox.size() == 1) FImpl->Write(s);
  });
}

int WsTestServer::Sessions() const {
  std::lock_guard<std::mutex> g(FImpl->m);
  return FImpl->sessions;
}

bool WsTestServer::DeflateOffered() const {
  std::lock_guard<std::mutex> g(FImpl->m);
  return FImpl->deflateOffered;
}

bool WsTestServer::Stop() {
  std::promise<void> done;
  bool held = false;
  asio::post(FImpl->io, [this, &done, &held] {
    beast::error_code ignore;
    FImpl->acceptor->close(ignore);
    // The TCP socket closes without a WebSocket close frame, which the client reports as code
    // 1006.
    if (FImpl->session) FImpl->session->ws.next_layer().close(ignore);
    FImpl->session.reset();
    held = FImpl->hold.Take(FPort);
    done.set_value();
  });
  // The posted function refers to locals of this call, so they must outlive it.
  done.get_future().wait();
  return held;
}

void WsTestServer::Start() {
  std::promise<void> done;
  asio::post(FImpl->io, [this, &done] {
    // The hold gives the port up just before the new acceptor binds it.
    FImpl->hold.Release();
    FImpl->Listen(FPort);
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace decktest
