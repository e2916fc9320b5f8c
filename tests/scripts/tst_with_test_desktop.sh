#!/usr/bin/env bash
# scripts/with-test-desktop leaves nothing behind, however it ends: its command
# ending, a SIGTERM to the wrapper, or the wrapper killed together with every
# process below it (what ctest does to a test at its time-out). Nothing may
# outlive it: not the command's processes, not the X server, not PulseAudio
# and its clock, not the private folder. And its session bus starts none of
# the machine's services.
#
#   tst_with_test_desktop.sh [stand-in portal program]
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
wrapper="$here/../../scripts/with-test-desktop"
work="$(mktemp -d "${TMPDIR:-/tmp}/murmo-wrapper-test.XXXXXX")"
failures=0
passed=0

proc_start() {
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 0
  stat="${stat##*) }"
  # shellcheck disable=SC2086
  set -- $stat
  echo "${20}"
}
alive() { [ -n "$2" ] && [ "$(proc_start "$1")" = "$2" ] && [ "$(sed 's/.*) \(.\).*/\1/' "/proc/$1/stat" 2>/dev/null)" != Z ]; }

# descendants <pid>: every process below it.
descendants() {
  local child
  for child in $(cat "/proc/$1/task/"*/children 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}

# run_case <name> <how it ends>
run_case() {
  local name="$1" ending="$2" out="$work/$1"
  mkdir -p "$out"
  # The command notes what the wrapper started, then waits to be ended.
  "$wrapper" -- bash -c 'cp "$MURMO_TEST_DESKTOP_RUNTIME/pids" "$0/pids"
                         echo "$MURMO_TEST_DESKTOP_RUNTIME" >"$0/runtime"
                         sleep 300 & echo "$! $$" >"$0/child"
                         [ "$1" = ends ] && exit 3
                         wait' "$out" "$ending" >"$out/log" 2>&1 &
  local wrapper_pid=$!
  for _ in $(seq 1 600); do
    [ -s "$out/child" ] && break
    sleep 0.1
  done
  if [ ! -s "$out/child" ]; then
    echo "FAIL $name: the desktop did not come up"; cat "$out/log"
    failures=$((failures + 1)); kill -KILL "$wrapper_pid" 2>/dev/null; return
  fi
  local runtime sleeper shell sleeper_start shell_start
  runtime="$(cat "$out/runtime")"
  read -r sleeper shell <"$out/child"
  sleeper_start="$(proc_start "$sleeper")"
  shell_start="$(proc_start "$shell")"
  case "$ending" in
    ends) ;;
    term) kill -TERM "$wrapper_pid" ;;
    killed-with-its-tree)
      local all
      all="$wrapper_pid $(descendants "$wrapper_pid")"
      # shellcheck disable=SC2086
      kill -KILL $all 2>/dev/null ;;
  esac
  wait "$wrapper_pid" 2>/dev/null
  local left="" pid start
  for _ in $(seq 1 300); do
    left=""
    alive "$sleeper" "$sleeper_start" && left+=" command:$sleeper"
    alive "$shell" "$shell_start" && left+=" command:$shell"
    while read -r pid start; do
      alive "$pid" "$start" && left+=" $(tr '\0' ' ' <"/proc/$pid/cmdline" | cut -c1-40)($pid)"
    done <"$out/pids"
    [ -d "$runtime" ] && left+=" folder:$runtime"
    [ -z "$left" ] && break
    sleep 0.1
  done
  if [ -n "$left" ]; then
    echo "FAIL $name: left behind:$left"
    failures=$((failures + 1))
    # Do not leave them for the next run either.
    kill -KILL "$sleeper" "$shell" 2>/dev/null
    while read -r pid start; do alive "$pid" "$start" && kill -KILL "$pid"; done <"$out/pids"
  else
    echo "PASS $name ($(wc -l <"$out/pids") processes of the desktop)"
    passed=$((passed + 1))
  fi
}

# The desktop's session bus starts only what a test puts into its service
# folder. A service the machine has installed stays out of reach: here two
# are planted where a desktop session looks for them (the data folders of
# XDG_DATA_DIRS and XDG_DATA_HOME), so that this fails on any machine, with
# or without a portal or a file manager installed, should the bus go back to
# the machine's configuration. With the stand-in portal given as $1, a
# .service file put into the folder while the desktop runs must start it.
bus_case() {
  local name=bus-starts-only-its-own-services out="$work/bus" portal="${1:-}"
  mkdir -p "$out/data/dbus-1/services" "$out/home/dbus-1/services"
  local where
  for where in data home; do
    printf '[D-BUS Service]\nName=org.murmo.InstalledOnTheMachine.%s\nExec=/bin/false\n' "$where" \
      >"$out/$where/dbus-1/services/org.murmo.InstalledOnTheMachine.$where.service"
  done
  XDG_DATA_DIRS="$out/data:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" XDG_DATA_HOME="$out/home" \
    "$wrapper" --no-audio --no-wm -- bash -c '
      set -u
      ask() { dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus "$@"; }
      ask org.freedesktop.DBus.ListActivatableNames >"$0/activatable" || exit 1
      [ -d "${MURMO_TEST_DESKTOP_DBUS_SERVICES:-}" ] || { echo "no service folder given" >&2; exit 2; }
      [ -n "$1" ] || exit 0
      printf "[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=\"%s\" 1\n" "$1" \
        >"$MURMO_TEST_DESKTOP_DBUS_SERVICES/org.freedesktop.portal.Desktop.service"
      ask org.freedesktop.DBus.StartServiceByName string:org.freedesktop.portal.Desktop uint32:0 >"$0/started"
    ' "$out" "$portal" >"$out/log" 2>&1
  local status=$?
  # Every name but the bus's own, one a line.
  local others
  others="$(tr -s ' \t[]' '\n' <"$out/activatable" 2>/dev/null \
    | grep -v -e '^$' -e '^array$' -e '^org\.freedesktop\.DBus$')"
  if [ ! -s "$out/activatable" ]; then
    echo "FAIL $name: the bus did not answer (status $status)"; cat "$out/log"
    failures=$((failures + 1))
  elif [ -n "$others" ]; then
    echo "FAIL $name: the test desktop's bus can start services of the machine:" $others
    failures=$((failures + 1))
  elif [ "$status" -ne 0 ] || { [ -n "$portal" ] && ! grep -qw 1 "$out/started" 2>/dev/null; }; then
    echo "FAIL $name: a stand-in put into the bus's service folder did not start"
    cat "$out/log" "$out/started" 2>/dev/null
    failures=$((failures + 1))
  else
    echo "PASS $name"
    passed=$((passed + 1))
  fi
}

run_case command-ends ends
run_case sigterm-to-the-wrapper term
run_case wrapper-killed-with-its-tree killed-with-its-tree
bus_case "${1:-}"
rm -rf "$work"
echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
