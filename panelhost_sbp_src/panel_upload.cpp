// Software upload on the panel board: the upload file, the board's upgrade
// program and the store of load-type-11 packages, all under the board root.
#include <string>

#include "board_paths.h"
#include "panelhost.h"
#include "sbp/upload.h"

namespace panelhost {
namespace {

int reap_upgrade_programs() {
  upload_reap();
  return 0;
}

}  // namespace

void register_upload() {
  static const std::string file = board::path(kUploadFile);
  // Off the board (no root, no board folders) no program may run.
  static const std::string program =
      board::commands_allowed() ? board::command(kUpgradeProgram) : std::string();
  static const std::string store = board::path(kStoredPackageFile);
  upload_configure(file.c_str(), program.empty() ? nullptr : program.c_str(), store.c_str());
  upload_register_hooks();
  interval_loop_callback_register(reap_upgrade_programs);
}

}  // namespace panelhost
