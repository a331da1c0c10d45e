// The WebSocket link to the Stream Deck application: a client on its own
// thread that connects in the background, re-establishes a lost link about
// once a second, offers permessage-deflate, and hands every connect, text
// message and disconnect to the main loop, in arrival order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tl {

class TWebSocket {
 public:
  using TOnMessage = std::function<void(const std::string& msg)>;
  using TNotifyEvent = std::function<void(TWebSocket& sender)>;
  // Runs a task on the main loop.
  using TPoster = std::function<bool(std::function<void()>)>;

  struct Options {
    uint32_t ReconnectIntervalMs = 1000;
    TPoster Post;  // empty: the process's main message loop
  };

  TWebSocket(const std::string& host, int32_t port);
  TWebSocket(const std::string& host, int32_t port, Options options);
  // Detaches the disconnect handler (no entry during shutdown), then closes
  // the link and ends the client's thread.
  ~TWebSocket();
  TWebSocket(const TWebSocket&) = delete;
  TWebSocket& operator=(const TWebSocket&) = delete;

  // Starts the client; returns at once.
  void Connect();
  // Sends one text message; without a link it is dropped.
  void SendMessage(const std::string& msg);

  void SetOnConnect(TNotifyEvent e) { FOnConnect = std::move(e); }
  void SetOnMsg(TOnMessage e) { FOnMsg = std::move(e); }

 private:
  class Impl;
  // Main-thread handlers.
  void HandleConnected();
  void HandleMessage(const std::string& text);
  void HandleDisconnected(int code);

  TNotifyEvent FOnConnect;
  TOnMessage FOnMsg;
  bool FDisconnectAttached = true;
  std::shared_ptr<bool> FAlive;  // tasks still queued after destruction see false
  std::unique_ptr<Impl> FClient;
};

}  // namespace tl
