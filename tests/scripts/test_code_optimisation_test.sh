#!/usr/bin/env bash
# The test binaries compile their own files without optimisation, and the
# program's own code they run at the level the program is built with: the
# switch's library, which the switch and the engine's test binary both link,
# is compiled as the program's libraries are.
set -euo pipefail
BUILD="$1"
NINJA="$2"
fail=0

# The last -O option of the last command that compiles a source matching
# `source` (a path, or any when empty) into an object of `target`.
level() {
  local target="$1" source="$2" line
  line="$("$NINJA" -C "$BUILD" -t commands "$target" | grep -F -- " -c " | grep -F -- "/$target.dir/" \
    | grep -F -- "$source" | tail -n 1)"
  if [ -z "$line" ]; then
    echo "no command compiles ${source:-a source} for $target" >&2
    return 1
  fi
  grep -oE -- ' -O[0-9sgz]?( |$)' <<< "$line" | tail -n 1 | tr -d ' '
}

program="$(level Velmar "")"
switch="$(level ruvidaza_switch "")"
test_code="$(level test_ruvidaza_engine "")"
echo "program: ${program:-none}; switch: ${switch:-none}; test code: ${test_code:-none}"
if [ "$switch" != "$program" ]; then
  echo "FAIL: the switch's library is compiled at ${switch:-the default level}, the program's at ${program:-the default level}"
  fail=1
fi
if [ "$program" = "-O0" ]; then
  echo "FAIL: the program's own code is compiled without optimisation"
  fail=1
fi
if [ "$test_code" != "-O0" ]; then
  echo "FAIL: the test binary's own files are compiled at ${test_code:-the default level}, not -O0"
  fail=1
fi
exit "$fail"
