#!/usr/bin/env bash
# Installs the Debian packages the backend needs to build, run and test.
# A no-op when everything is present; runs `apt-get update` once before the first install.
# Usage: scripts/install-deps.sh [--bench|--fuzz|--frontend-tests]   (--bench adds the load-testing
# tools, --fuzz clang and its runtime libraries with libFuzzer and the sanitizers, for `make fuzz`,
# --frontend-tests Chromium for the screen tests when /usr/bin/chromium is missing)
# Node.js and npm (for the front end) come from Debian only when `npm` is missing: a Node.js that
# is already there is kept.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config make
  libcpp-httplib-dev libmicrohttpd-dev nlohmann-json3-dev
  libsqlite3-dev sqlite3
  libhowardhinnant-date-dev tzdata
  libcurl4-openssl-dev libssl-dev
  libcli11-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3-jsonschema
)
# The API description's linter runs on Node (tools/openapi); Debian's npm must not replace one
# that is already there.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(wrk curl time)
fi
if [[ "${1:-}" == "--fuzz" ]]; then
  packages+=(clang-14 libclang-rt-14-dev)
fi
if ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi
if [[ "${1:-}" == "--frontend-tests" && ! -x /usr/bin/chromium ]]; then
  packages+=(chromium)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
