// All Boost.Beast code of the plug-in lives in this one file.
#include "WebSocket.h"

// Boost 1.74's coroutine header uses std::exchange without including it.
#include <utility>
// clang-format off
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
// clang-format on
#include <malloc.h>

#include <deque>
#include <thread>

#include "tlLogFile.h"
#include "tl_message_loop.h"

namespace tl {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {
// Close code reported when the link ended without a close frame.
constexpr int kAbnormalClosure = 1006;
// One deadline for the TCP connect and the WebSocket handshake together, since it is lifted only
// after the handshake. Resolving the name is not covered.
constexpr auto kConnectTimeout = std::chrono::seconds(5);
// A message at least this large leaves buffers and heap grown for it: they
// are shrunk and the freed memory handed back once it has passed.
constexpr std::size_t kLargeMessageBytes = 256 * 1024;

// Gives the heap's free pages back to the system: freeing a large block
// does not by itself, and the allocator raises its threshold for mapping
// large blocks separately after the first one.
void ReleaseFreedMemory() {
  malloc_trim(0);
}
}  // namespace

// Runs the connection on one thread of its own. Start, Send and Stop only post work to that
// thread, and all handlers run there, so the session, the timer and FStopping need no lock.
class TWebSocket::Impl {
 public:
  struct Events {
    // These are called on the connection's thread. disconnected comes only for a link that had
    // opened and was not ended by Stop; failed attempts are retried silently.
    std::function<void()> connected;
    std::function<void(std::string)> message;
    std::function<void(int)> disconnected;
  };

  Impl(std::string host, int32_t port, uint32_t reconnectMs, Events events)
      : FHost(std::move(host)),
        FPort(port),
        FReconnectMs(reconnectMs),
        FEvents(std::move(events)) {}

  ~Impl() { Stop(); }

  void Start() {
    if (FThread.joinable()) return;
    FThread = std::thread([this] {
      pthread_setname_np(pthread_self(), "WebSocket");
      FIo.run();
    });
    // FWork keeps run() from returning while nothing is queued, so it does not matter whether the
    // thread or this post comes first.
    asio::post(FIo, [this] { Open(); });
  }

  void Send(std::string msg) {
    asio::post(FIo, [this, m = std::move(msg)]() mutable {
      auto s = FSession;
      // A message sent while there is no open link is dropped, not kept for the next connection.
      if (!s || !s->open) return;
      s->outbox.push_back(std::move(m));
      // Beast allows one write at a time. A size of 1 means nothing was being written; with three
      // quick sends the first starts Write, and its completion handler sends the other two in
      // order.
      if (s->outbox.size() == 1) Write(s);
    });
  }

  // Waits for the connection's thread, so it must not be called from that thread. Once it returns,
  // no handler runs any more.
  void Stop() {
    if (!FThread.joinable()) return;
    asio::post(FIo, [this] {
      // Set before the cancel, so that a handler ending because of it does not start another
      // attempt.
      FStopping = true;
      FTimer.cancel();
      auto s = FSession;
      if (s && s->open) {
        // Closed to new messages from here on, and the read that now fails does not report a
        // disconnect.
        s->open = false;
        // A peer that never answers the close frame does not hold us up.
        FTimer.expires_after(std::chrono::milliseconds(500));
        FTimer.async_wait([this](beast::error_code) { Finish(); });
        s->ws.async_close(websocket::close_code::normal,
                          [this, s](beast::error_code) { Finish(); });
      } else {
        Finish();
      }
    });
    FThread.join();
  }

 private:
  // One connection attempt and the link it may become. Each pending handler holds a shared_ptr to
  // it, so it lives until the last of them is done, even after FSession has moved on.
  struct Session {
    explicit Session(asio::io_context& io) : ws(io) {}
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    // The front element is the message being written and must stay in place until that write
    // completes.
    std::deque<std::string> outbox;
    bool open = false;
  };
  using SessionPtr = std::shared_ptr<Session>;

  void Finish() {
    if (FSession) {
      beast::error_code ec;
      beast::get_lowest_layer(FSession->ws).socket().close(ec);
    }
    FWork.reset();
    // Makes run() return even with handlers still pending, which lets the join in Stop finish.
    FIo.stop();
  }

  // Goes through resolve, connect and handshake, each started by the handler of the one before,
  // and then starts reading. A failure at any step goes to Retry, which comes back here with a
  // fresh session.
  void Open() {
    if (FStopping) return;
    auto s = std::make_shared<Session>(FIo);
    FSession = s;
    FResolver.async_resolve(
        FHost, std::to_string(FPort),
        [this, s](beast::error_code ec, tcp::resolver::results_type r) {
          if (ec || FStopping) return Retry(s);
          beast::get_lowest_layer(s->ws).expires_after(kConnectTimeout);
          beast::get_lowest_layer(s->ws).async_connect(
              r, [this, s](beast::error_code ec2, const tcp::endpoint&) {
                if (ec2 || FStopping) return Retry(s);
                beast::error_code ignore;
                beast::get_lowest_layer(s->ws).socket().set_option(tcp::no_delay(true), ignore);
                websocket::permessage_deflate pmd;
                // Compression is agreed in the handshake, so it has to be offered before that
                // starts.
                pmd.client_enable = true;
                s->ws.set_option(pmd);
                s->ws.async_handshake(
                    FHost + ":" + std::to_string(FPort), "/", [this, s](beast::error_code ec3) {
                      if (ec3 || FStopping) return Retry(s);
                      // The WebSocket layer has timeouts of its own, set next. Left running, the
                      // connect deadline would cut the open link after five seconds.
                      beast::get_lowest_layer(s->ws).expires_never();
                      s->ws.set_option(
                          websocket::stream_base::timeout::suggested(beast::role_type::client));
                      s->open = true;
                      FEvents.connected();
                      Read(s);
                    });
              });
        });
  }

  void Retry(const SessionPtr& s) {
    // A late handler of a replaced session must not arm the timer again and disturb the current
    // attempt.
    if (FStopping || s != FSession) return;
    beast::error_code ignore;
    beast::get_lowest_layer(s->ws).socket().close(ignore);
    FTimer.expires_after(std::chrono::milliseconds(FReconnectMs));
    FTimer.async_wait([this](beast::error_code ec) {
      // An error here means that Stop cancelled the wait.
      if (!ec && !FStopping) Open();
    });
  }

  // Keeps one read pending for as long as the link lives; each message starts the next read. A
  // lost link is noticed here and leads to a new attempt.
  void Read(const SessionPtr& s) {
    s->ws.async_read(s->buffer, [this, s](beast::error_code ec, std::size_t) {
      if (ec) {
        bool wasOpen = s->open;
        s->open = false;
        s->outbox.clear();
        if (wasOpen && !FStopping) {
          // A close frame from the peer gives its own code, for example 1000; a reset connection
          // gives 1006.
          int code = ec == websocket::error::closed ? static_cast<int>(s->ws.reason().code)
                                                    : kAbnormalClosure;
          FEvents.disconnected(code);
        }
        return Retry(s);
      }
      // Binary messages are dropped without notice.
      if (s->ws.got_text()) FEvents.message(beast::buffers_to_string(s->buffer.data()));
      // Without this the next message would be appended to the old one. The capacity stays, which
      // is why it is checked next.
      s->buffer.consume(s->buffer.size());
      if (s->buffer.capacity() >= kLargeMessageBytes) {
        s->buffer.shrink_to_fit();
        ReleaseFreedMemory();
      }
      Read(s);
    });
  }

  void Write(const SessionPtr& s) {
    s->ws.text(true);
    s->ws.async_write(asio::buffer(s->outbox.front()),
                      [this, s](beast::error_code ec, std::size_t) {
                        if (ec) {
                          s->outbox.clear();  // the read side reports the lost link
                          return;
                        }
                        // Taken before pop_front frees the string.
                        bool large = s->outbox.front().size() >= kLargeMessageBytes;
                        s->outbox.pop_front();
                        if (large) ReleaseFreedMemory();
                        if (!s->outbox.empty() && s->open) Write(s);
                      });
  }

  const std::string FHost;
  const int32_t FPort;
  const uint32_t FReconnectMs;
  const Events FEvents;
  // Declared before the work guard, resolver, timer and session that use it, so it is destroyed
  // after them.
  asio::io_context FIo;
  asio::executor_work_guard<asio::io_context::executor_type> FWork{FIo.get_executor()};
  tcp::resolver FResolver{FIo};
  asio::steady_timer FTimer{FIo};
  SessionPtr FSession;
  bool FStopping = false;
  std::thread FThread;
};

TWebSocket::TWebSocket(const std::string& host, int32_t port) : TWebSocket(host, port, Options{}) {}

TWebSocket::TWebSocket(const std::string& host, int32_t port, Options options)
    : FAlive(std::make_shared<bool>(true)) {
  // By default events go to the main message loop. A poster given instead should run its tasks on
  // the thread that destroys this object, since the alive flag is a plain bool without a lock.
  TPoster post = options.Post ? std::move(options.Post) : TPoster([](std::function<void()> task) {
    return win32::MainMessageLoop().PostTask(std::move(task));
  });
  // Tasks hold the flag themselves, because a queued one may run after this object is gone; it
  // then finds false and does not touch it.
  std::shared_ptr<bool> alive = FAlive;
  Impl::Events events;
  events.connected = [post, alive, this] {
    post([alive, this] {
      if (*alive) HandleConnected();
    });
  };
  events.message = [post, alive, this](std::string text) {
    post([alive, this, t = std::move(text)]() mutable {
      if (*alive) HandleMessage(t);
      if (t.size() >= kLargeMessageBytes) {
        std::string().swap(t);
        ReleaseFreedMemory();
      }
    });
  };
  events.disconnected = [post, alive, this](int code) {
    post([alive, this, code] {
      if (*alive) HandleDisconnected(code);
    });
  };
  FClient = std::make_unique<Impl>(host, port, options.ReconnectIntervalMs, std::move(events));
}

TWebSocket::~TWebSocket() {
  FDisconnectAttached = false;
  *FAlive = false;
  // Joins the connection's thread. Tasks already queued find the flag cleared and do nothing to
  // this object.
  FClient.reset();
}

void TWebSocket::Connect() {
  FClient->Start();
}

void TWebSocket::SendMessage(const std::string& msg) {
  FClient->Send(msg);
}

void TWebSocket::HandleConnected() {
  GlobalLog("Connected to ");
  if (FOnConnect) FOnConnect(*this);
}

void TWebSocket::HandleMessage(const std::string& text) {
  GlobalLog("Got message: " + text);
  if (FOnMsg) FOnMsg(text);
}

void TWebSocket::HandleDisconnected(int code) {
  // Only logs; the new attempt is scheduled by Impl without help from here.
  if (!FDisconnectAttached) return;
  GlobalLog("Disconnected " + std::to_string(code));
}

}  // namespace tl
