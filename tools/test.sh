#!/usr/bin/env bash
# Builds everything under AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
# Extra arguments go to ctest (for example: tools/test.sh -L storage).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/build.sh build/test -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DQVN_SANITIZE=ON -DQVN_TESTS=ON -DQVN_BENCH=ON
cd build/test
ctest --output-on-failure -j "$(nproc)" "$@"
