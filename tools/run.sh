#!/usr/bin/env bash
# Builds the payments program and starts it beside a spisak.qvn (a demo one is made when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/build.sh build/release -DCMAKE_BUILD_TYPE=Release -DQVN_TESTS=OFF -DQVN_BENCH=OFF -- payments qvn
bin=build/release/app
qvn=build/release/tools/qvn/qvn
# The demo database needs the table engine; until `qvn demo` exists the window
# starts without a file and says so.
if [ ! -f "$bin/spisak.qvn" ] && [ -x "$qvn" ] && "$qvn" help 2>&1 | grep -qE '^ *demo\b'; then
  "$qvn" demo "$bin/spisak.qvn"
fi
exec "$bin/payments" "$@"
