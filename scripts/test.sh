#!/usr/bin/env bash
# Builds the project and runs every test.
#   scripts/test.sh             plain build in build/
#   scripts/test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer build in build-san/
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build
flags=(-DKV_WERROR=ON)
if [[ "${1:-}" == "--sanitize" ]]; then
  dir=build-san
  flags+=(-DKV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
fi

jobs=$(nproc)
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"
# Cases are independent (own ports, own temporary folders), so run them side
# by side; one per core, since many start real servers whose time limits
# must not be eaten by an overloaded machine.
ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600
