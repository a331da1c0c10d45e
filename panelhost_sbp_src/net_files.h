// The network configuration files of the panel board: the two interface
// files, the switcher-link file and the remote-syslog file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace panelhost {

// One interface file ("/tavener/etc/eth%d.conf"). Addresses in network order.
struct EthConf {
  std::string name;
  int32_t enable = 0;
  int32_t static_mode = 0;
  uint32_t address = 0;
  uint32_t netmask = 0;
  uint32_t gateway = 0;
};

// The switcher-link record; compared field by field as the 12-byte record.
struct TessanetCfg {
  uint32_t address = 0;  // network order
  int16_t ftp_port = 21;
  int16_t send_logs = 1;
  int32_t slot = 0;
  bool operator==(const TessanetCfg&) const = default;
};

// Parsers of the file texts (unknown or malformed lines are skipped).
EthConf parse_eth_conf(std::string_view text);
TessanetCfg parse_tessanet_cfg(std::string_view text);
// The texts the writers produce.
std::string format_eth_conf(const EthConf& rec);
std::string format_tessanet_cfg(const TessanetCfg& rec);
std::string format_syslog_conf(uint32_t address_network_order);
// Dotted text of an address in network order.
std::string dotted(uint32_t address_network_order);

// File access on host paths. Readers give no result when the file cannot be
// opened; writers replace the file atomically and report failures with
// perror("fopen for writing"), returning false.
std::optional<EthConf> read_eth_conf(const std::string& host_path);
bool write_eth_conf(const std::string& host_path, const EthConf& rec);
std::optional<TessanetCfg> read_tessanet_cfg(const std::string& host_path);
bool write_tessanet_cfg(const std::string& host_path, const TessanetCfg& rec);

}  // namespace panelhost
