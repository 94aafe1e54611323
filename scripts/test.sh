#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test:
# the unit tests through CTest, the page's type check and Vitest tables, then the end-to-end tests that drive the real
# app under Xvfb. The benchmarks are built (so they keep compiling) but not run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh

build=${KVL_TEST_BUILD_DIR:-$root/build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKVL_SANITIZE=ON -DKVL_BUILD_BENCH=ON
cmake --build "$build"

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$root/scripts/ubsan.supp"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"

ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

(cd ui && npm run --silent typecheck && npm run --silent test)

if [ -x tests/e2e/run.sh ]; then
  KVL_APP="$build/korvalune" bash tests/e2e/run.sh
fi
