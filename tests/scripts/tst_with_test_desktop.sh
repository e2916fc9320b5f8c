#!/usr/bin/env bash
# scripts/with-test-desktop leaves nothing behind, however it ends: its command
# ending, a SIGTERM to the wrapper, or the wrapper killed together with every
# process below it (what ctest does to a test at its time-out). Nothing may
# outlive it: not the command's processes, not the X server, not PulseAudio
# and its clock, not the private folder.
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

run_case command-ends ends
run_case sigterm-to-the-wrapper term
run_case wrapper-killed-with-its-tree killed-with-its-tree
rm -rf "$work"
echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
