#!/bin/sh
# Builds Tavlo and runs every test suite.
set -eu
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
"$(dirname "$0")/build.sh"
export QT_QPA_PLATFORM=offscreen
mkdir -p "$BUILD_DIR/artifacts"
# TAVLO_TEST_JOBS: programs run at once (default: one a core).
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "${TAVLO_TEST_JOBS:-$(nproc)}" --timeout 300
