// The packet commands of tlxml: a server that answers every request and a
// one-shot sender, so that outside peers can drive both sides of the packet
// protocol.
#pragma once

#include <string>
#include <vector>

namespace tlxml {

// serve PORT [--idle MS] [--sweep MS] [--max-total BYTES] [--send-timeout MS]
// [--max-queued N] [--max-queued-bytes BYTES]: answers every
// packet with one of the same type carrying the request's root attributes,
// attached streams and streamed bytes back; prints "listening PORT", then a
// line per connect, packet, disconnect and log text, until SIGINT or SIGTERM
// stop it ("stopped").
int Serve(const std::vector<std::string>& args);

// send HOST PORT FILE [--attach FILE]... [--stream FILE] [--timeout MS]:
// sends the packet whose document FILE holds (root "packet"), with a new
// message id, and prints the reply: its document text, then one line
// "stream INDEX SIZE BASE64" per attached stream.
int Send(const std::vector<std::string>& args);

}  // namespace tlxml
