#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again: it installs only
# what is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ lld pkg-config git curl python3
  libfmt-dev libtomlplusplus-dev libre2-dev libicu-dev libtsl-ordered-map-dev
  nlohmann-json3-dev libcli11-dev libboost-stacktrace1.81-dev libarchive-dev
  libsodium-dev libgtest-dev libgmock-dev librapidcheck-dev libbenchmark-dev rapidjson-dev
  libcpp-httplib-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
