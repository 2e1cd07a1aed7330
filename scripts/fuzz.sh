#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan/UBSan on) and runs each for a
# bounded time, starting from the corpus kept in fuzz/corpus/<target>.
#   FUZZ_SECONDS  seconds per target (default 60)
#   TARGETS       the targets to run (default: every folder of fuzz/corpus)
#   BUILD_DIR     the build folder (default build-fuzz)
# New inputs found go to BUILD_DIR/fuzz-work/<target>; a crash leaves its input
# there as crash-* and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
ZORV_FUZZ_DEPS=1 bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-60}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZORV_FUZZ=ON -DZORV_BUILD_TESTS=OFF -DZORV_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}" --target fuzzers
failed=0
for t in ${TARGETS:-$(ls fuzz/corpus)}; do
  work="$BUILD_DIR/fuzz-work/$t"
  mkdir -p "$work"
  log="$work/run.log"
  set +e
  "$BUILD_DIR/fuzz/$t" -max_total_time="$SECONDS_EACH" -print_final_stats=1 -artifact_prefix="$work/" \
    -max_len=65536 -timeout=10 -rss_limit_mb=2048 "$work" "fuzz/corpus/$t" >"$log" 2>&1
  rc=$?
  set -e
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  if [ $rc -eq 0 ]; then
    echo "$t: $execs executions in ${SECONDS_EACH}s, no crash"
  else
    echo "$t: FAILED after $execs executions (exit $rc); see $log"
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" | head -5
    failed=1
  fi
done
exit $failed
