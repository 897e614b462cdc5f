#!/bin/bash
# The machine hive with keys added, loaded as the program loads it at start,
# its key blocks in tree order (as Wine writes them) and shuffled (a hand-
# edited or appended file): wall time and peak memory of whole processes.
# Aim: the shuffled file within 2x the time and 1.5x the memory of the sorted.
#
#   bench/hive_order/run.sh [build dir]     (KEYS="30000 300000 1000000" to change the sizes)
set -euo pipefail
BUILD=${1:-build}
BENCH="$BUILD/bench/hive_order_bench"
KEYS=${KEYS:-30000 300000 1000000}
WORK=${KEEP:-$(mktemp -d /tmp/tavlo-hive-order-XXXXXX)}
[ -n "${KEEP:-}" ] || trap 'rm -rf "$WORK"' EXIT
# shellcheck disable=SC2086
"$BENCH" "$WORK" $KEYS
