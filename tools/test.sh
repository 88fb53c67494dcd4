#!/usr/bin/env bash
# Builds everything under AddressSanitizer and UndefinedBehaviorSanitizer, runs every test and
# checks the formatting of every tracked C++ file against .clang-format.
# Extra arguments go to ctest (for example: tools/test.sh -L storage).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/build.sh build/test -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DQVN_SANITIZE=ON -DQVN_TESTS=ON -DQVN_BENCH=ON
status=0
(cd build/test && ctest --output-on-failure -j "$(nproc)" "$@") || status=1
# After the tests, so a formatting slip does not hide their results.
bash tools/check_format.sh || status=1
exit $status
