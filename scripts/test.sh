#!/usr/bin/env bash
# The whole test suite: installs what it needs, builds the normal, the
# address/undefined-behaviour and the thread sanitizer builds, and runs the
# tests of each (the thread build runs the threaded tests); builds the unit
# tests for the device's processor (32-bit ARM) and runs them under
# qemu-arm; then builds the fuzz targets with clang and gives each a short
# run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

echo "== formatting"
git ls-files -z '*.cpp' '*.h' | xargs -0 -n1 clang-format --dry-run --Werror  # one file a call: version 14 crashes on some batches

for preset in default asan tsan; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "== $preset tests"
  ctest --preset "$preset"
done

echo "== armhf build"
cmake --preset armhf >/dev/null
cmake --build --preset armhf
echo "== armhf tests (qemu-arm)"
ctest --preset armhf

echo "== fuzz build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
echo "== fuzz runs"
ctest --preset fuzz
