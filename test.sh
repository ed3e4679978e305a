#!/usr/bin/env bash
# ./test.sh -- installs what is missing, builds, and runs every test through CTest.
# Tests that need a display run under an Xvfb server started here. Extra arguments go to ctest
# (for example: ./test.sh -L unit).
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
exec xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build --output-on-failure "$@"
