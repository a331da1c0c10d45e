# Sourced by the stand-in commands: appends "NAME<TAB>ARG<TAB>ARG..." to
# $BOARD_ROOT/var/log/commands.log, so tests can see exactly which words ran.
sim_record() {
  root="${BOARD_ROOT:?BOARD_ROOT must be set for the simulated board}"
  line="$1"
  shift
  for a in "$@"; do line="$line	$a"; done
  printf '%s\n' "$line" >> "$root/var/log/commands.log"
}
