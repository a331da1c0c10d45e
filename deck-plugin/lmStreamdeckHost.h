// The plug-in's host: owns the WebSocket link to the Stream Deck application,
// the Tallyline connection manager and the table of keys. Registers on every
// connect, dispatches the application's JSON events, sends a key's command
// when it goes down and sets key titles from preset captions. Every handler
// runs on the main loop, one event at a time.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "WebSocket.h"
#include "lmConnections.h"

namespace tl {

// One Stream Deck key carrying the plug-in's action.
struct TStreamDeckAction {
  std::string Context;
  std::string ActionType;
  std::string Title;
  std::string Preset;
  std::string PresetCaption;
  nlohmann::json ToJson() const;
};

struct THostSettings {
  std::string Host = "localhost";
  int32_t Port = 0;
  std::string PluginUUID;
  std::string RegisterEvent;
  TConnectionTiming Timing;
  TWebSocket::Options WebSocket;
};

class THost {
 public:
  static constexpr const char* kActionId = "com.tavenerlabs.tallyline-streamdeck.tallyline";

  explicit THost(const THostSettings& settings);
  ~THost();
  THost(const THost&) = delete;
  THost& operator=(const THost&) = delete;

  void WebSocketConnect();
  void WebSocketMessage(const std::string& text);
  TStreamDeckAction& GetAction(const std::string& context);
  void UpdateTitle(const TStreamDeckAction& action);
  // An empty title sends a setTitle with an empty payload object.
  void SendSetTitle(const std::string& context, const std::string& title, bool withTitle);

  TConnectionManager& ConnectionManager() { return *FConnectionManager; }
  const std::map<std::string, std::unique_ptr<TStreamDeckAction>>& Actions() const {
    return FActions;
  }
  nlohmann::json ToJson() const;

 private:
  void DoWillAppear(const nlohmann::json& msg);
  void DoWillDisappear(const nlohmann::json& msg);
  void DoTitleParametersDidChange(const nlohmann::json& msg);
  void DoDidReceiveSettings(const nlohmann::json& msg);
  void DoKeyDown(const nlohmann::json& msg);

  THostSettings FSettings;
  std::unique_ptr<TWebSocket> FWebSocket;
  std::unique_ptr<TConnectionManager> FConnectionManager;
  std::map<std::string, std::unique_ptr<TStreamDeckAction>> FActions;
};

// The registration text: only the double quote, the backslash and control
// characters are escaped.
std::string BuildRegistration(const std::string& registerEvent, const std::string& uuid);
// The setTitle text with its escaping.
std::string BuildSetTitle(const std::string& context, const std::string& title, bool withTitle);
// Escaped JSON string body (without quotes) as setTitle writes it.
std::string EscapeTitleText(const std::string& utf8);
// The "Port" setting: decimal integer (optional sign), else 7788.
int32_t PortFromText(const std::string& text);

}  // namespace tl
