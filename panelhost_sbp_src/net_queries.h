// Live interface queries: board commands piped through awk. The awk programs
// use only POSIX awk (no gensub), so any board awk gives the same results.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "board_exec.h"

namespace panelhost {

// The pipelines (exposed for tests).
std::vector<board::Words> mac_query(int index);
std::vector<board::Words> ip_query(int index);
std::vector<board::Words> netmask_query(int index);
std::vector<board::Words> gateway_query();

// Runs a pipeline and returns its first output line (at most 127 bytes, cut
// at the first newline); no result when it cannot be started (reported as
// "popen").
std::optional<std::string> read_command_output(const std::vector<board::Words>& pipeline);

// The query results as texts; empty when the command cannot start.
std::string get_eth_ip_addr(int index);
std::string get_eth_netmask(int index);
std::string get_default_gateway();
// eth0's or eth1's MAC text, fetched once while the cache is empty.
std::string get_eth_mac_addr(int index);
// The link state of an interface: always up on this board.
int get_eth_link_state(const char* name);

}  // namespace panelhost
