#!/usr/bin/env bash
# The workbench's browser tests: `kvhost serve` driven by Debian's chromium through
# puppeteer-core. Usage: run-browser-tests.sh KVHOST
# Exit 77 (skipped) only when kvhost has no serve command in this build.
set -euo pipefail
kvhost=$1
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

usage=$("$kvhost" 2>&1 || true) # kvhost without a command prints its commands and exits 2
if ! grep -q '^  serve' <<<"$usage"; then
  echo "kvhost has no serve command in this build: browser tests skipped"
  exit 77
fi
if ! command -v chromium >/dev/null 2>&1 && [ ! -x /usr/bin/chromium ]; then
  echo "chromium is not installed (deps/apt-test.txt lists it)" >&2
  exit 1
fi
if [ ! -d "$root/web/node_modules/puppeteer-core" ]; then
  (cd "$root/web" && npm ci --no-audit --no-fund)
fi
cd "$root"
KVHOST="$kvhost" exec node --test tests/web/
