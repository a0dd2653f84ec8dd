#!/usr/bin/env bash
# The test binaries compile their own files without optimisation, and the
# program's own sources they compile in at the level the program is built
# with: the switch's daemon, compiled into the switch and into the engine's
# test binary, gets the same optimisation in both.
set -euo pipefail
BUILD="$1"
NINJA="$2"
fail=0

# The last -O option of the command that compiles `source` for `target`.
level() {
  local target="$1" source="$2" line
  line="$("$NINJA" -C "$BUILD" -t commands "$target" | grep -F -- "$source" | grep -F -- " -c " | grep -F -- "$target.dir" | tail -n 1)"
  if [ -z "$line" ]; then
    echo "no command compiles $source for $target" >&2
    return 1
  fi
  grep -oE -- ' -O[0-9sgz]?( |$)' <<< "$line" | tail -n 1 | tr -d ' '
}

program="$(level RUVidazaConsole ruvidaza/switch/SwitchDaemon.cpp)"
tested="$(level test_ruvidaza_engine ruvidaza/switch/SwitchDaemon.cpp)"
test_code="$(level test_ruvidaza_engine tests/ruvidaza/engine/)"
echo "switch daemon in the switch: ${program:-none}; in the test binary: ${tested:-none}; test code: ${test_code:-none}"
if [ "$program" != "$tested" ]; then
  echo "FAIL: the switch's own source is compiled at ${tested:-the default level} in the test binary, at ${program:-the default level} in the switch"
  fail=1
fi
if [ "$test_code" != "-O0" ]; then
  echo "FAIL: the test binary's own files are compiled at ${test_code:-the default level}, not -O0"
  fail=1
fi
exit "$fail"
