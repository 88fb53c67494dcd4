#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test Quorvane.
# Quiet and quick when everything is already present.
set -euo pipefail

# postgresql is a test dependency: the portable SQL export's test starts a
# server of its own from the package's programs (the engine never uses it).
packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          zlib1g-dev libbz2-dev libcrypto++-dev libicu-dev qt6-base-dev
          libgl-dev libxkbcommon-dev clang-format libsqlite3-dev postgresql)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
