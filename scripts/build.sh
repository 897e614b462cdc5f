#!/bin/sh
# Configures and builds Tavlo into build/ (build/bin is the program folder).
# BUILD_DIR, BUILD_TYPE and TAVLO_CMAKE_ARGS (more -D settings) may be set.
set -eu
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
# shellcheck disable=SC2086
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} ${TAVLO_CMAKE_ARGS:-}
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
