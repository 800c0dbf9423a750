#!/usr/bin/env bash
# Builds everything and runs every test, then checks the sources with clang-format and clang-tidy;
# then builds everything again under the address and undefined-behaviour sanitizers and runs every
# test once more; then cross-builds the Windows programs and runs their tests under Wine
# (tests/windows/run.sh). Any finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake --preset default
cmake --build --preset default -j 2
ctest --preset default
tools/lint.sh build
cmake --preset sanitize
cmake --build --preset sanitize -j 2
ctest --preset sanitize
tools/build-windows.sh -j 2
tests/windows/run.sh
