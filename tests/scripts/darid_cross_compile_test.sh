#!/usr/bin/env bash
# The console client builds on arm64: every source of darid/ compiles with
# Debian's cross compiler and the C++17 flags (those meant for x86-64 alone
# to nothing: they define no symbol there), and the conversation over the C
# library links into an arm64 executable.
set -uo pipefail
RUVIDAZA="$1"
OUT="$2"
CXX="${PA_ARM64_CXX:-aarch64-linux-gnu-g++}"
NM="${CXX%g++}nm"
READELF="${CXX%g++}readelf"

if ! command -v "$CXX" > /dev/null; then
  if [ "${CI:-}" = "true" ]; then
    echo "FAIL: no $CXX (scripts/install-deps.sh installs g++-aarch64-linux-gnu)"
    exit 1
  fi
  echo "skipped: no $CXX"
  exit 77
fi

rm -rf "$OUT"
mkdir -p "$OUT"
fail=0
linked=()
count=0
for src in "$RUVIDAZA"/darid/*.cpp; do
  name="$(basename "${src%.cpp}")"
  obj="$OUT/$name.o"
  count=$((count + 1))
  if ! "$CXX" -std=c++17 -Wall -Wextra -Wno-unused-parameter -Werror -I"$RUVIDAZA/common" -I"$RUVIDAZA/darid" \
       -c "$src" -o "$obj"; then
    echo "FAIL: $name.cpp does not compile for arm64"
    fail=1
    continue
  fi
  case "$name" in
    *_freestanding)
      defined="$("$NM" --defined-only "$obj")"
      if [ -n "$defined" ]; then
        echo "FAIL: $name.cpp is meant for x86-64 alone but defines on arm64:"
        echo "$defined"
        fail=1
      else
        echo "ok: $name.cpp compiles to nothing"
      fi
      ;;
    *)
      echo "ok: $name.cpp"
      linked+=("$obj")
      ;;
  esac
done
if [ "$count" -lt 3 ]; then
  echo "FAIL: only $count sources found under $RUVIDAZA/darid"
  exit 1
fi
[ "$fail" -eq 0 ] || exit 1

if ! "$CXX" -o "$OUT/da_rid" "${linked[@]}"; then
  echo "FAIL: the hosted client does not link for arm64"
  exit 1
fi
if ! "$READELF" -h "$OUT/da_rid" | grep -q "Machine:.*AArch64"; then
  echo "FAIL: $OUT/da_rid is no arm64 executable"
  exit 1
fi
echo "ok: da_rid links for arm64"
