#!/usr/bin/env bash
# Checks the sources' form: clang-format (.clang-format) over every C and C++ file git tracks, and
# clang-tidy (.clang-tidy) over the program's own sources as the build folder compiles them. Any
# finding fails. Usage: tools/lint.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[[ -f "$build/compile_commands.json" ]] || { echo "lint: no $build/compile_commands.json; build first" >&2; exit 2; }
git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run --Werror
echo "lint: clang-format finds nothing to change"
folders='cards|cardtool|core|issuing|lurenta232|protocol|reader|register|settings|sim|transponder|ui'
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if run-clang-tidy -p "$build" -j 2 -quiet "$(pwd)/($folders)/" >"$log" 2>&1; then
    echo "lint: clang-tidy finds nothing"
else
    # The findings, without the tool's progress lines and the headers' echo of each warning.
    grep -E "(warning|error):" "$log" | sed 's/\x1b\[[0-9;]*m//g' | sort -u >&2 || cat "$log" >&2
    echo "lint: clang-tidy findings above" >&2
    exit 1
fi
