#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ in build-fuzz/ (ASan + UBSan) and
# runs each one for a while on a scratch copy of its seeds
# (fuzz/seeds/<name>/ for build-fuzz/fuzz/<name>_fuzz), KV_FUZZ_JOBS of them
# at a time (3 by default). A crash, a leak, a broken contract check or a
# hang fails the run; the input that did it is kept in
# build-fuzz/artifacts/<name>/.
#   scripts/fuzz.sh [SECONDS]   seconds per target, 10 by default
# Without clang++ it does nothing, unless KV_REQUIRE_ALL is set (as .ci/run
# sets it): then that is a failure.
set -euo pipefail
cd "$(dirname "$0")/.."

secs=${1:-10}
if ! command -v clang++ >/dev/null; then
  if [[ -n "${KV_REQUIRE_ALL:-}" && "${KV_REQUIRE_ALL}" != 0 ]]; then
    echo "fuzz: clang++ not found, and KV_REQUIRE_ALL forbids skipping" >&2
    exit 1
  fi
  echo "fuzz: clang++ not found; no fuzzing"
  exit 0
fi

cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DKV_FUZZ=ON >/dev/null
cmake --build build-fuzz --target fuzz_targets -j "$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Runs one target on a copy of its seeds; its report goes to
# $scratch/<name>.report, and $scratch/<name>.failed marks a failure.
run_one() {
  local name=$1
  local target=build-fuzz/fuzz/${name}_fuzz
  local report=$scratch/$name.report
  if [[ ! -x $target ]]; then
    echo "fuzz: $name: no target $target for fuzz/seeds/$name" >"$report"
    touch "$scratch/$name.failed"
    return 0
  fi
  # The seeds are copied: libFuzzer adds what it finds to its corpus folder.
  local corpus=$scratch/$name
  cp -r "fuzz/seeds/$name" "$corpus"
  local artifacts=build-fuzz/artifacts/$name
  rm -rf "$artifacts"
  mkdir -p "$artifacts"
  local log=$scratch/$name.log
  if "$target" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1; then
    echo "fuzz: $name: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$log" | tail -1)," \
         "corpus $(find "$corpus" -type f | wc -l) inputs" >"$report"
  else
    {
      echo "fuzz: $name FAILED; the end of its log:"
      tail -n 60 "$log"
      echo "fuzz: $name: the input is in $artifacts/; replay it with $target <file>"
    } >"$report"
    touch "$scratch/$name.failed"
  fi
}

# A few targets at a time, so that the run grows little with each new one.
parallel=${KV_FUZZ_JOBS:-3}
names=()
for seeds in fuzz/seeds/*/; do
  names+=("$(basename "$seeds")")
  while (($(jobs -rp | wc -l) >= parallel)); do wait -n || true; done
  run_one "${names[-1]}" &
done
wait

failed=()
for name in "${names[@]}"; do
  if [[ -e $scratch/$name.failed ]]; then
    cat "$scratch/$name.report" >&2
    failed+=("$name")
  else
    cat "$scratch/$name.report"
  fi
done

if ((${#failed[@]})); then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
