#!/bin/sh
# Every C++ source and header in the tree keeps the one layout of .clang-format.
# Run from anywhere; prints the files that differ and fails if any does.
# To fix: clang-format -i $(git ls-files '*.cpp' '*.h')
set -eu
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null 2>&1; then
    echo "check-format: clang-format is not installed (scripts/install-deps.sh installs it)" >&2
    exit 77
fi
git ls-files -z '*.cpp' '*.h' | xargs -0 -n 200 -P 4 clang-format --dry-run --Werror 2>&1 \
    | grep -o '^[^:]*:[0-9]*:[0-9]*: error' | cut -d: -f1 | sort -u > /tmp/check-format.$$ || true
if [ -s /tmp/check-format.$$ ]; then
    echo "check-format: these files differ from .clang-format:" >&2
    cat /tmp/check-format.$$ >&2
    rm -f /tmp/check-format.$$
    exit 1
fi
rm -f /tmp/check-format.$$
echo "check-format: every file keeps the layout"
