#!/usr/bin/env bash
# Builds the payments program and starts it beside a spisak.qvn (a demo one is made when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/build.sh build/release -DCMAKE_BUILD_TYPE=Release -DQVN_TESTS=OFF -DQVN_BENCH=OFF -- payments qvn
bin=build/release/app
if [ ! -f "$bin/spisak.qvn" ]; then
  build/release/tools/qvn/qvn demo "$bin/spisak.qvn"
fi
exec "$bin/payments" "$@"
