#!/usr/bin/env bash
# Runs the end-to-end tests: starts a virtual display and WebKitWebDriver, which launches the real program (KVL_APP)
# for every test. Exits non-zero when a test fails. Screenshots of failed tests go to screenshots/, logs to logs/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
app=${KVL_APP:?set KVL_APP to the korvalune program}
[ -x "$app" ] || { echo "KVL_APP=$app is not an executable" >&2; exit 1; }
[ -d "$here/node_modules" ] || { echo "tests/e2e/node_modules is missing: run scripts/install-deps.sh" >&2; exit 1; }
command -v WebKitWebDriver >/dev/null || { echo "WebKitWebDriver is missing (package webkit2gtk-driver)" >&2; exit 1; }

if [ -z "${KVL_E2E_IN_DISPLAY:-}" ]; then
  export KVL_E2E_IN_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"
fi

mkdir -p "$here/logs" "$here/screenshots"
# A sanitized program gets the same sanitizer suppressions as under scripts/test.sh when run on its own.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-"halt_on_error=1:print_stacktrace=1:suppressions=$here/../../scripts/ubsan.supp"}
port=$((20000 + RANDOM % 20000))
driver_log="$here/logs/driver.log"
# The program allows automation only when this is set; it inherits the driver's environment.
export KVL_AUTOMATION=1
export KVL_APP="$app" KVL_E2E_PORT="$port" KVL_E2E_DRIVER_LOG="$driver_log"
WebKitWebDriver --port="$port" >"$driver_log" 2>&1 &
driver=$!
trap 'kill "$driver" 2>/dev/null; wait "$driver" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  if node -e "fetch('http://127.0.0.1:$port/status').then(r => process.exit(r.ok ? 0 : 1), () => process.exit(1))"; then
    break
  fi
  sleep 0.1
done

cd "$here"
# KVL_E2E_BENCH=1 runs the benchmarks in bench/ (or those KVL_E2E_SPECS names) instead of the tests; they print their
# figures and take their time.
if [ -n "${KVL_E2E_BENCH:-}" ]; then
  node --test --test-concurrency=1 --test-timeout=3600000 --test-reporter=spec ${KVL_E2E_ONLY:+--test-name-pattern="$KVL_E2E_ONLY"} ${KVL_E2E_SPECS:-bench/}
  exit
fi
node --test --test-concurrency=1 --test-timeout=90000 --test-reporter=spec ${KVL_E2E_ONLY:+--test-name-pattern="$KVL_E2E_ONLY"} ${KVL_E2E_SPECS:-specs/}
