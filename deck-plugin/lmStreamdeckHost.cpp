/*
 * Turns the JSON events of the Stream Deck application into Tallyline connections, queued commands
 * and key titles. Text from the socket enters at WebSocketMessage, which parses it and picks a
 * handler by event name; the handlers read members through ReadString and ReadObject. The appear,
 * disappear and key-down handlers work on the connection manager, while the title and settings
 * handlers update the FActions table and then send a title. Outgoing messages are assembled as
 * plain strings, each kind with its own escaping, and leave through the same socket.
 */
#include "lmStreamdeckHost.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "tlLogFile.h"
#include "tl_codepage.h"

namespace tl {

using nlohmann::json;

namespace {

constexpr int32_t kDefaultTallylinePort = 7788;

// Lenient parse: the first complete value counts, whatever follows it.
bool ParseLenient(const std::string& text, json& out) {
  // The false here makes a syntax error set a flag instead of throwing, and the false in sax_parse
  // drops the demand for end of input. So {"event":"x"} followed by stray text still yields the
  // object.
  nlohmann::detail::json_sax_dom_parser<json> sax(out, false);
  bool ok = json::sax_parse(text, &sax, json::input_format_t::json, false);
  return ok && !sax.is_errored() && !out.is_discarded();
}

// A member read as text: strings as they are, other values as their JSON
// text, a missing member (or null) as empty.
std::string ReadString(const json& obj, const char* name) {
  if (!obj.is_object()) return "";
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  // A port stored as the number 7788 comes back as "7788", the same as one stored as a string, so
  // PortFromText serves both forms.
  return it->dump();
}

// Keeps a text of an action without the room an earlier, longer one needed:
// one huge caption must not hold its memory after a short one replaces it.
void StoreText(std::string& field, std::string value) {
  field = std::move(value);
  field.shrink_to_fit();
}

// A member that must be an object: null when missing; a value of another
// kind is an error of the message.
const json* ReadObject(const json& obj, const char* name) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return nullptr;
  // WebSocketMessage catches this and logs the message; DoDidReceiveSettings catches it earlier
  // and drops the message silently.
  if (!it->is_object()) throw std::runtime_error(std::string("member is not an object: ") + name);
  // The pointer leads into the caller's json, so it must not outlive the message being handled.
  return &*it;
}

// Writes the highest digit first: value 0x1f with two digits gives "1f". Bits above the requested
// digits are dropped.
void AppendHex(std::string& out, unsigned value, int digits) {
  static const char* hex = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) out += hex[(value >> (4 * i)) & 0xF];
}

// Takes one UTF-16 unit. A larger code point would lose its upper bits in the four-digit form, so
// EscapeTitleText splits it first.
void AppendEscapedUnit(std::string& out, char32_t c) {
  switch (c) {
    case 8:
      out += "\\b";
      return;
    case 9:
      out += "\\t";
      return;
    case 10:
      out += "\\n";
      return;
    case 12:
      out += "\\f";
      return;
    case 13:
      out += "\\r";
      return;
    case '"':
      out += "\\\"";
      return;
    case '/':
      out += "\\/";
      return;
    case '\\':
      out += "\\\\";
      return;
    default:
      break;
  }
  if (c >= 32 && c <= 127) {
    out += static_cast<char>(c);
  } else if (c < 256) {
    out += "\\u00";
    AppendHex(out, static_cast<unsigned>(c), 2);
  } else {
    out += "\\u";
    AppendHex(out, static_cast<unsigned>(c), 4);
  }
}

}  // namespace

// Checks the characters itself because strtoll alone would skip leading blanks and read "12x" as
// 12. Only the 32-bit range is enforced, so "-5" and "70000" are returned as they stand.
int32_t PortFromText(const std::string& text) {
  if (text.empty()) return kDefaultTallylinePort;
  size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (i == text.size()) return kDefaultTallylinePort;
  for (size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return kDefaultTallylinePort;
  // strtoll sets errno on overflow but never clears it, so an old error would otherwise turn a
  // good port into the default.
  errno = 0;
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (errno != 0 || v < INT32_MIN || v > INT32_MAX) return kDefaultTallylinePort;
  return static_cast<int32_t>(v);
}

std::string EscapeTitleText(const std::string& utf8) {
  std::string out;
  for (char32_t c : win32::Utf8ToUtf32(utf8)) {
    if (c > 0xFFFF) {
      // Written as its two UTF-16 halves.
      char32_t v = c - 0x10000;
      AppendEscapedUnit(out, 0xD800 + (v >> 10));
      AppendEscapedUnit(out, 0xDC00 + (v & 0x3FF));
    } else {
      AppendEscapedUnit(out, c);
    }
  }
  return out;
}

std::string BuildSetTitle(const std::string& context, const std::string& title, bool withTitle) {
  std::string s =
      "{\"event\":\"setTitle\",\"context\":\"" + EscapeTitleText(context) + "\",\"payload\":{";
  // The flag decides, not the text: true with an empty title still writes a title member, while
  // false leaves the payload as {}.
  if (withTitle) s += "\"title\":\"" + EscapeTitleText(title) + "\"";
  s += "}}";
  return s;
}

namespace {
// Quote, backslash and NUL as the registration always escaped them; the
// other control characters too, so that the text stays valid JSON.
std::string EscapeRegistrationText(const std::string& s) {
  std::string out;
  for (char ch : s) {
    // Where char is signed, UTF-8 bytes from 128 up would be negative and fall into the control
    // character branch; the cast lets them pass unchanged.
    auto c = static_cast<unsigned char>(ch);
    if (c == '"')
      out += "\\\"";
    else if (c == '\\')
      out += "\\\\";
    else if (c < 32)
      AppendEscapedUnit(out, c);
    else
      out += ch;
  }
  return out;
}
}  // namespace

std::string BuildRegistration(const std::string& registerEvent, const std::string& uuid) {
  return "{\"event\":\"" + EscapeRegistrationText(registerEvent) + "\",\"uuid\":\"" +
         EscapeRegistrationText(uuid) + "\"}";
}

json TStreamDeckAction::ToJson() const {
  return {{"Context", Context},
          {"ActionType", ActionType},
          {"Title", Title},
          {"Preset", Preset},
          {"PresetCaption", PresetCaption}};
}

// The callbacks are set before Connect so that the first connect already registers. The handlers
// dereference FConnectionManager, which is made last, so messages can be handled only once the
// constructor is done.
THost::THost(const THostSettings& settings) : FSettings(settings) {
  FWebSocket = std::make_unique<TWebSocket>(FSettings.Host, FSettings.Port, FSettings.WebSocket);
  FWebSocket->SetOnConnect([this](TWebSocket&) { WebSocketConnect(); });
  FWebSocket->SetOnMsg([this](const std::string& text) { WebSocketMessage(text); });
  FWebSocket->Connect();
  FConnectionManager = std::make_unique<TConnectionManager>(FSettings.Timing);
}

// The socket goes before the connection manager, because its callbacks lead to handlers that use
// the manager.
THost::~THost() {
  FActions.clear();
  FWebSocket.reset();
  FConnectionManager.reset();
}

void THost::WebSocketConnect() {
  FWebSocket->SendMessage(BuildRegistration(FSettings.RegisterEvent, FSettings.PluginUUID));
}

// Text that does not parse is ignored without a log entry. Only keyDown also checks the action id;
// the other events are taken by name alone.
void THost::WebSocketMessage(const std::string& text) {
  json msg;
  if (!ParseLenient(text, msg)) return;
  try {
    const std::string action = ReadString(msg, "action");
    const std::string event = ReadString(msg, "event");
    if (event == "willAppear")
      DoWillAppear(msg);
    else if (event == "willDisappear")
      DoWillDisappear(msg);
    else if (event == "titleParametersDidChange")
      DoTitleParametersDidChange(msg);
    else if (event == "didReceiveSettings")
      DoDidReceiveSettings(msg);
    else if (action == kActionId && event == "keyDown")
      DoKeyDown(msg);
  } catch (const std::exception&) {
    GlobalLog("Exception parsing message: " + text);
  }
}

// Creates the entry on first use. Each action is its own heap object, so the reference stays good
// while other keys are added.
TStreamDeckAction& THost::GetAction(const std::string& context) {
  auto& slot = FActions[context];
  if (!slot) {
    slot = std::make_unique<TStreamDeckAction>();
    slot->Context = context;
  }
  return *slot;
}

void THost::UpdateTitle(const TStreamDeckAction& action) {
  // A title set on the key wins over the preset caption, and with neither there is nothing to
  // show; both cases send a payload without a title.
  if (!action.Title.empty() || action.PresetCaption.empty()) {
    SendSetTitle(action.Context, "", false);
    return;
  }
  std::string title = action.PresetCaption;
  // Puts each word on a line of its own: "Go Live" is shown as "Go" above "Live".
  for (char& c : title)
    if (c == ' ') c = '\n';
  SendSetTitle(action.Context, title, true);
}

void THost::SendSetTitle(const std::string& context, const std::string& title, bool withTitle) {
  FWebSocket->SendMessage(BuildSetTitle(context, title, withTitle));
}

void THost::DoWillAppear(const json& msg) {
  const std::string context = ReadString(msg, "context");
  const json* payload = ReadObject(msg, "payload");
  const json* settings = payload ? ReadObject(*payload, "settings") : nullptr;
  if (!settings) return;
  const std::string host = ReadString(*settings, "Hostname");
  const int32_t port = PortFromText(ReadString(*settings, "Port"));
  // Connecting when the key appears lets the link come up before the first press. A key without a
  // host gets no connection here.
  if (!host.empty()) FConnectionManager->AddConnection(context, host, port);
}

void THost::DoWillDisappear(const json& msg) {
  FConnectionManager->RemoveContext(ReadString(msg, "context"));
}

void THost::DoTitleParametersDidChange(const json& msg) {
  const std::string context = ReadString(msg, "context");
  if (context.empty()) return;
  const json* payload = ReadObject(msg, "payload");
  if (!payload) return;
  TStreamDeckAction& action = GetAction(context);
  StoreText(action.Title, ReadString(*payload, "title"));
  StoreText(action.ActionType, ReadString(msg, "action"));
  // Without settings in the message, the preset and caption stored earlier stay and still decide
  // the title.
  if (const json* settings = ReadObject(*payload, "settings")) {
    StoreText(action.Preset, ReadString(*settings, "Preset"));
    StoreText(action.PresetCaption, ReadString(*settings, "PresetCaption"));
  }
  UpdateTitle(action);
}

void THost::DoDidReceiveSettings(const json& msg) {
  try {
    const json* payload = ReadObject(msg, "payload");
    if (!payload) return;
    const std::string context = ReadString(msg, "context");
    const json* settings = ReadObject(*payload, "settings");
    if (!settings) return;
    TStreamDeckAction& action = GetAction(context);
    StoreText(action.ActionType, ReadString(msg, "action"));
    StoreText(action.Preset, ReadString(*settings, "Preset"));
    StoreText(action.PresetCaption, ReadString(*settings, "PresetCaption"));
    UpdateTitle(action);
  } catch (const std::exception&) {
  }
}

void THost::DoKeyDown(const json& msg) {
  const std::string context = ReadString(msg, "context");
  const json* payload = ReadObject(msg, "payload");
  const json* settings = payload ? ReadObject(*payload, "settings") : nullptr;
  if (!payload || !settings) return;
  // The target is read afresh from the press itself, so a key whose settings changed moves to the
  // new host and port here.
  const std::string host = ReadString(*settings, "Hostname");
  const int32_t port = PortFromText(ReadString(*settings, "Port"));
  const std::string command = ReadString(*settings, "Command");
  // The command is queued before the log entry is posted, so the queue
  // thread is woken first and the log thread's work stays off the press.
  TBaseConnection* connection = FConnectionManager->AddConnection(context, host, port);
  // The engine reads commands by line, so CR LF is added here; the message then belongs to the
  // connection's queue.
  if (connection) connection->QueueMessage(std::make_unique<TMessage>(command + "\r\n"));
  GlobalLog("Sending Tallyline event: " + host + ":" + std::to_string(port) + ":" + command);
}

json THost::ToJson() const {
  json actions = json::object();
  for (const auto& [context, action] : FActions) actions[context] = action->ToJson();
  return {{"Actions", actions}, {"ConnectionManager", FConnectionManager->ToJson()}};
}

}  // namespace tl
