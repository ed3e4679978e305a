#!/usr/bin/env bash
# ./run.sh -- installs what is missing, builds, starts a local high-score server and plays the game.
set -euo pipefail
cd "$(dirname "$0")"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: no display (DISPLAY is not set); start the game from a graphical session." >&2
    exit 1
fi

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target vantor vantor_scores

server_pid=""
if ! (exec 3<>/dev/tcp/127.0.0.1/14834) 2>/dev/null; then
    mkdir -p data
    build/vantor-scores --listen 127.0.0.1 --port 14834 --db data/scores.db &
    server_pid=$!
    trap 'kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null' EXIT
fi

cd build
./vantor
