#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages sorvik needs to build, test and
# run its demo, and any named as arguments (a bench's, a lane's or the
# packaging's own), when any is missing. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libcurl4-openssl-dev zlib1g-dev nlohmann-json3-dev libssl-dev
  dpkg-dev python3
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libcpp-httplib-dev openssl ca-certificates gnugo
  openssh-server openssh-client passwd libpam-modules libpam-runtime
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
$sudo apt-get install -o DPkg::Lock::Timeout=600 -y -qq --no-install-recommends "${missing[@]}" </dev/null
