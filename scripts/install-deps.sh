#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine lacks to build, run and test Korvalune.
# Idempotent: packages already present are skipped, and `npm ci` runs only when the lock file changed.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git
  libsqlite3-dev sqlite3 libsodium-dev libargon2-dev argon2 libssl-dev openssl
  nlohmann-json3-dev libfmt-dev libspdlog-dev libboost-dev libasio-dev libcurl4-openssl-dev
  libhunspell-dev hunspell-en-us libicu-dev libqrencode-dev libzbar-dev libbrotli-dev libgit2-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver xvfb xauth imagemagick fonts-noto-color-emoji
  libgtest-dev libgmock-dev libbenchmark-dev nodejs python3 python3-yaml
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

command -v node >/dev/null || { echo "node is missing" >&2; exit 1; }
command -v npm >/dev/null || { echo "npm is missing (Node.js 20 ships its own; do not install Debian's npm)" >&2; exit 1; }
node --version >/dev/null && npm --version >/dev/null

# Front-end packages for the page and the end-to-end tests.
for dir in ui tests/e2e; do
  if [ -f "$dir/package-lock.json" ]; then
    stamp="$dir/node_modules/.kvl-lock-stamp"
    if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
      (cd "$dir" && npm ci --no-audit --no-fund)
      cp "$dir/package-lock.json" "$stamp"
    fi
  fi
done
