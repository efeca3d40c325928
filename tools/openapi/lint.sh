#!/usr/bin/env bash
# Lints the API description the backend prints with --print-openapi, with the recommended rules
# of redocly.yaml (warnings fail too). Installs the pinned linter (npm ci) when it is missing.
# Usage: tools/openapi/lint.sh BACKEND_EXECUTABLE
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
backend="$1"
if [[ ! -x "$here/node_modules/.bin/redocly" ]]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$backend" --print-openapi > "$work/openapi.json"
cd "$here"
REDOCLY_TELEMETRY=off REDOCLY_SUPPRESS_UPDATE_NOTICE=true \
  node_modules/.bin/redocly lint --config redocly.yaml "$work/openapi.json"
