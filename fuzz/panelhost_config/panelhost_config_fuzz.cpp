// Feeds arbitrary bytes to every reader of the board's files: interface
// files, the switcher-link file, the ADC register text and the required
// revision, and checks what the writers make of the result reads back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net_files.h"
#include "sensors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  panelhost::EthConf eth = panelhost::parse_eth_conf(text);
  eth.name = "eth0";
  panelhost::EthConf again = panelhost::parse_eth_conf(panelhost::format_eth_conf(eth));
  if (again.enable != eth.enable || again.static_mode != eth.static_mode ||
      again.address != eth.address || again.netmask != eth.netmask || again.gateway != eth.gateway)
    std::abort();

  panelhost::TessanetCfg t = panelhost::parse_tessanet_cfg(text);
  if (!(panelhost::parse_tessanet_cfg(panelhost::format_tessanet_cfg(t)) == t)) std::abort();

  panelhost::XadcReadings r;
  panelhost::parse_xadc(text, r);
  panelhost::format_board_rev(r.ch[3], r.ch[2]);
  panelhost::make_sensor_texts(r, panelhost::SystemFigures{});

  std::string rev = panelhost::clean_revision_text(text.substr(0, 10));
  panelhost::revision_mismatch(rev);
  return 0;
}
