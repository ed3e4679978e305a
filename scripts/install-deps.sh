#!/usr/bin/env bash
# scripts/install-deps.sh -- installs every Debian package the build, the game and the tests need.
# Quick when everything is present: apt-get runs only for what is missing.
set -euo pipefail

packages=(
    build-essential cmake pkg-config clang libclang-rt-14-dev
    libglfw3-dev libepoxy-dev libimgui-dev libfreetype-dev libgl1-mesa-dri
    libopenal-dev libsndfile1-dev libespeak-ng-dev espeak-ng-data
    fonts-roboto-unhinted
    libsqlite3-dev libasio-dev libmicrohttpd-dev libpq-dev postgresql
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth xdotool imagemagick x11-utils sox
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
