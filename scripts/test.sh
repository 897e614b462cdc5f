#!/bin/sh
# Builds Tavlo and runs every test suite.
set -eu
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
"$(dirname "$0")/build.sh"
export QT_QPA_PLATFORM=offscreen
mkdir -p "$BUILD_DIR/artifacts"
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" --timeout 300
