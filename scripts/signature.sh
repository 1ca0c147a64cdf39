#!/bin/sh
# The search benchmark's node-count signature: any change to the search tree
# changes it. "check" compares it with bench/signature.txt and fails on a
# difference; "update" writes the new number there, for a change that means
# to alter the tree (commit the file with that change).
# Usage: scripts/signature.sh [check|update] [build directory]
set -eu
cd "$(dirname "$0")/.."
mode=${1:-check}
build=${2:-build}
expected_file=bench/signature.txt

nodes=$("$build/bench/corvane_bench" --benchmark_filter='BM_SearchSet/threads:1/' 2>/dev/null |
  sed -n 's/^search signature: \([0-9]*\) nodes.*/\1/p')
if [ -z "$nodes" ]; then
  echo "no signature line from $build/bench/corvane_bench" >&2
  exit 1
fi

case "$mode" in
  check)
    expected=$(cat "$expected_file")
    if [ "$nodes" != "$expected" ]; then
      echo "search signature $nodes differs from $expected in $expected_file" >&2
      echo "(if the change means to alter the search tree: make update-signature)" >&2
      exit 1
    fi
    echo "search signature: $nodes nodes, as expected"
    ;;
  update)
    echo "$nodes" >"$expected_file"
    echo "search signature: $nodes nodes, written to $expected_file"
    ;;
  *) echo "usage: $0 [check|update] [build directory]" >&2; exit 2 ;;
esac
