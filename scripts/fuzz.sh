#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/, -DPLISK_FUZZ=ON) and
# runs them all at once, each for a bounded time, then prints each target's
# executions and coverage and fails when any target found a fault.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS per target (default 60); TARGETs from: image tga bmp psd webp exr
# scene_json obj gltf exchange cli module (default all). Each target starts from its committed seeds
# (fuzz/corpus/TARGET) and from the corpus it grew in earlier runs
# (build-fuzz/work/corpus/TARGET), with its dictionary from fuzz/dict. An
# input that fails lands in build-fuzz/work/artifacts/TARGET/; copy it into
# fuzz/regressions/TARGET/ once the fault is mended, and ctest replays it for
# ever after.
#
# The table at the end gives per target the executions, the coverage
# (libFuzzer's cov: edges and ft: features) and the files of its grown corpus.
#
# Environment: FUZZ_BUILD_DIR (default build-fuzz), FUZZ_WORKERS processes
# per target (default 1), FUZZ_MAX_LEN largest input in bytes (default
# 4096), FUZZ_TIMEOUT seconds one input may take (default 10), FUZZ_KEEP_GOING=1
# to go on after a failing input (for long runs; each failure is still saved
# and reported).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
plisk_install_missing

seconds="${1:-60}"
shift || true
all_targets=(image tga bmp psd webp exr scene_json obj gltf exchange cli module)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  if [[ ! " ${all_targets[*]} " =~ " $t " ]]; then
    echo "scripts/fuzz.sh: no target \"$t\"; the targets are ${all_targets[*]}" >&2
    exit 1
  fi
done
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "scripts/fuzz.sh: \"$seconds\" is not a number of seconds" >&2
  exit 1
fi

BUILD_DIR="${FUZZ_BUILD_DIR:-$PLISK_ROOT/build-fuzz}"
mkdir -p "$BUILD_DIR"
if ! plisk_build -DPLISK_FUZZ=ON -DPLISK_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >"$BUILD_DIR/build.log" 2>&1; then
  cat "$BUILD_DIR/build.log" >&2
  exit 1
fi

work="$BUILD_DIR/work"
workers="${FUZZ_WORKERS:-1}"
# The dictionary of a target, if it has one.
dictionary() {
  local name="$1"
  [ "$name" = scene_json ] && name=json
  [ -f "fuzz/dict/$name.dict" ] && echo "-dict=fuzz/dict/$name.dict"
  return 0
}

# Each target writes a scratch file per input: into a folder of this run,
# removed at the end whatever happens.
export PLISK_FUZZ_TMP
scratch_base="${TMPDIR:-/tmp}"
[ -z "${TMPDIR:-}" ] && [ -w /dev/shm ] && scratch_base=/dev/shm
PLISK_FUZZ_TMP="$(mktemp -d "$scratch_base/plisk-fuzz-run-XXXXXX")"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$PLISK_FUZZ_TMP"
}
trap cleanup EXIT

started="$PLISK_FUZZ_TMP/started"
touch "$started"
echo "fuzzing ${targets[*]} for $seconds s each ($workers worker(s) per target)"
for t in "${targets[@]}"; do
  mkdir -p "$work/corpus/$t" "$work/artifacts/$t" "$work/logs"
  args=(-max_total_time="$seconds" -timeout="${FUZZ_TIMEOUT:-10}" -rss_limit_mb=3072 -max_len="${FUZZ_MAX_LEN:-4096}"
        -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$work/artifacts/$t/"
        $(dictionary "$t"))
  if [ "${FUZZ_KEEP_GOING:-0}" = 1 ]; then
    # Fork mode: a failing input is saved and the search goes on.
    args+=(-fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  elif [ "$workers" -gt 1 ]; then
    args+=(-fork="$workers")
  fi
  "$BUILD_DIR/fuzz/fuzz_$t" "${args[@]}" "$work/corpus/$t" "fuzz/corpus/$t" >"$work/logs/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
total=0
printf '%-12s %12s %8s %8s %8s  %s\n' target executions cov features corpus result
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  status=0
  wait "${pids[$i]}" || status=$?
  log="$work/logs/$t.log"
  # Executions: the final stats line, or in fork mode the last progress line.
  execs="$(grep -oE '^stat::number_of_executed_units: [0-9]+' "$log" | awk '{s += $2} END {print s + 0}' || true)"
  if [ "$execs" = 0 ]; then execs="$( (grep -oE '^#[0-9]+' "$log" || true) | tail -1 | tr -d '#')"; fi
  cov="$( (grep -oE 'cov: [0-9]+' "$log" || true) | tail -1 | awk '{print $2}')"
  ft="$( (grep -oE 'ft: [0-9]+' "$log" || true) | tail -1 | awk '{print $2}')"
  result=ok
  if [ "$status" -ne 0 ] || [ -n "$(find "$work/artifacts/$t" -type f -newer "$started")" ]; then
    result="FAILED (status $status; $log, inputs in $work/artifacts/$t/)"
    failed=1
  fi
  total=$((total + ${execs:-0}))
  corpus="$(find "$work/corpus/$t" -type f | wc -l)"
  printf '%-12s %12s %8s %8s %8s  %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$corpus" "$result"
done
echo "total executions: $total"
exit "$failed"
