#!/usr/bin/env bash
# Measures the page with a large vault in the real program under Xvfb: the time from start to an interactive page,
# the proportional set size of the program and its WebKit processes, and scrolling smoothness. Not a test: it
# prints figures. Usage: KVL_APP=build/korvalune KVL_HOST=build/kvl-host bash bench/page_startup.sh [notes] [runs]
# KVL_FILL_VAULT=build/bench/kvl-fill-vault fills the vault in one transaction instead of one command a note, with
# notes of KVL_BODY_BYTES bytes (2048 unless set); KVL_BENCH_DATA_DIR keeps the filled data folder for later runs.
# With KVL_PAGE_FLOOR=build/bench/kvl-page-floor (bench/page_floor.cpp: the same web view settings showing a trivial
# page) it measures instead the time from each program's start to its first painted rows (the tree's, the floor's)
# and the PSS of all its processes 10 s after its start, the program's runs taking turns with the floor's (and with
# those of KVL_APP_BEFORE, another build of the program, when set), and gives each median with its ratio to the
# floor's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
: "${KVL_APP:?set KVL_APP to the korvalune program}" "${KVL_HOST:?set KVL_HOST to kvl-host}"

if [ -z "${KVL_BENCH_IN_DISPLAY:-}" ]; then
  export KVL_BENCH_IN_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"
fi

port=$((20000 + RANDOM % 20000))
export KVL_AUTOMATION=1 KVL_E2E_PORT="$port"
WebKitWebDriver --port="$port" >/dev/null 2>&1 &
driver=$!
trap 'kill "$driver" 2>/dev/null; wait "$driver" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  node -e "fetch('http://127.0.0.1:$port/status').then(r => process.exit(r.ok ? 0 : 1), () => process.exit(1))" && break
  sleep 0.1
done
cd "$root/tests/e2e"
node bench/page-startup.mjs "$@"
