#!/usr/bin/env bash
# Installs what is needed, builds in Release and runs the main job: the panel
# daemon on a local board root (run/board, copied from sim's template), with its
# card protocol on 5253 and its event bus on 127.0.0.1:6667 (override with
# PANELHOST_SBP_PORT and PANELHOST_BUS_PORT). Stop it with Ctrl-C: a change not
# yet saved is saved first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
mkdir -p build
bash scripts/build.sh release -DCMAKE_BUILD_TYPE=Release

daemon=build/release/panelhost_sbp_src/panelhost
if [ -x "$daemon" ] && [ -d sim/board_root ]; then
  mkdir -p run
  if [ ! -d run/board ]; then
    cp -a sim/board_root run/board
  fi
  export BOARD_ROOT="$PWD/run/board"
  echo "panelhost on board root $BOARD_ROOT"
  exec "$daemon" "$@"
fi

# Before the daemon exists: run the plug-in against nothing and show its log.
plugin=build/release/deck-plugin/TallylineStreamDeck
if [ -x "$plugin" ]; then
  export XDG_DATA_HOME="$PWD/run/appdata"
  mkdir -p "$XDG_DATA_HOME"
  timeout 3 "$plugin" -port 1 -pluginUUID none -registerEvent none -info '{}' || true
  cat "$XDG_DATA_HOME"/*/*/logs/*.log 2>/dev/null || true
else
  echo "built: $(ls build/release)"
fi
