#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite:
#   1. the release build and its tests;
#   2. what users install: `cmake --install`, the embedding example built
#      against it, the manual pages and the Debian packages
#      (scripts/check-install.sh);
#   3. the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer;
#   4. a short smoke run of every libFuzzer harness (scripts/fuzz.sh runs them
#      for as long as you like).
# Set DOCSIFT_QUICK=1 to run step 1 only.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

echo "== release build and tests (the Python module's too)"
bash scripts/build.sh -DDOCSIFT_PYTHON=ON
ctest --test-dir build --output-on-failure -j"$jobs"
[[ "${DOCSIFT_QUICK:-0}" == 1 ]] && exit 0

echo "== install, embedding and packaging"
bash scripts/check-install.sh

echo "== sanitizer build (ASan + UBSan) and tests"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOCSIFT_SANITIZE=ON \
  -DDOCSIFT_PYTHON=ON >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== fuzz smoke run"
bash scripts/fuzz.sh -t "${DOCSIFT_FUZZ_SECONDS:-10}"
