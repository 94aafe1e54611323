#!/usr/bin/env bash
# Installs what is missing, builds Korvalune and starts it. Extra arguments go to the app (e.g. --data-dir=DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVL_BUILD_TESTS=OFF -DKVL_BUILD_BENCH=OFF
cmake --build build
if [ -x build/korvalune ]; then
  exec build/korvalune "$@"
fi
echo "built the backend and kvl-host; the desktop window is not part of this build yet"
