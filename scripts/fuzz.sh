#!/bin/sh
# Builds the libFuzzer target of the filter driver's frame parser with clang
# and AddressSanitizer and runs it for a while (seconds, default 60) over a
# scratch copy of its corpus. (A build configured with clang as the compiler
# makes the same target, filter_frame_fuzz, through CMake.)
set -eu
cd "$(dirname "$0")/.."
seconds="${1:-60}"
mkdir -p build/fuzz
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address -I common/UtilityExtensions \
  fuzz/filter_frame_fuzz.cpp common/UtilityExtensions/FilterDriverProtocol.cpp -o build/fuzz/filter_frame_fuzz
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp fuzz/corpus/filter_frame/* "$work/"
build/fuzz/filter_frame_fuzz -max_total_time="$seconds" -max_len=8192 "$work"
