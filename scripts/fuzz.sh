#!/bin/sh
# Builds the libFuzzer targets (the filter driver's frame parser, the
# work-item file reader and the browser-cache index reader) with clang and
# AddressSanitizer and runs each for a while (seconds, default 60) over a
# scratch copy of its corpus. Give target names after the seconds to run
# only those. (A build configured with clang as the compiler makes the same
# targets, <name>_fuzz, through CMake.)
set -eu
cd "$(dirname "$0")/.."
seconds="${1:-60}"
[ $# -gt 0 ] && shift
targets="${*:-filter_frame jobfile cacheindex}"
mkdir -p build/fuzz
for target in $targets; do
  case "$target" in
    filter_frame) sources="common/UtilityExtensions/FilterDriverProtocol.cpp"; include="common/UtilityExtensions" ;;
    *) sources="platform/$target.cpp"; include="." ;;
  esac
  clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address -I "$include" \
    "fuzz/${target}_fuzz.cpp" $sources -o "build/fuzz/${target}_fuzz"
  work="$(mktemp -d)"
  cp "fuzz/corpus/$target"/* "$work/"
  "build/fuzz/${target}_fuzz" -max_total_time="$seconds" -max_len=8192 "$work"
  rm -rf "$work"
done
