#!/bin/bash
# build-ntfs-fuzzer.sh - builds the libFuzzer target over the NTFS decoders
# with clang (address and undefined-behaviour checks on) and, given a number
# of seconds, runs it that long.
#
#   scripts/build-ntfs-fuzzer.sh [output folder, default build/fuzz] [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/fuzz}
mkdir -p "$out"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I"$root" \
    "$root/tests/fuzz/ntfs_fuzzer.cpp" "$root/platform/ntfs_format.cpp" -o "$out/ntfs_fuzzer"
echo "built $out/ntfs_fuzzer"
if [ -n "${2:-}" ]; then
    mkdir -p "$out/ntfs-corpus"
    "$out/ntfs_fuzzer" -max_total_time="$2" -max_len=4097 "$out/ntfs-corpus"
fi
