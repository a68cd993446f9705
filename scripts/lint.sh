#!/usr/bin/env bash
# The source checks that the compilers do not make, as CI runs them:
#
#   tidy    clang-tidy with the root .clang-tidy over every product source
#           (module/ and host/, the browser panel's library and the import
#           child included; their headers under module/, host/ and sdk/
#           through its HeaderFilterRegex), one clang-tidy per core, from the
#           compile commands of a clang configuration in LINT_BUILD_DIR.
#   format  clang-format --dry-run --Werror with the root .clang-format over
#           the C++ sources of module/, host/, sdk/, tests/, bench/ and fuzz/.
#
#   scripts/lint.sh [tidy|format]...     (default: both)
#
# Every finding is printed once, however many sources include its header;
# any finding fails the run. Environment: LINT_BUILD_DIR (default
# build-lint; configured, and only the build's commit header made; its tidy-seconds keeps each
# source's time, so that the longest start first next time), PLISK_JOBS
# (default one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
plisk_install_missing
plisk_install_packages clang-tidy clang-format

steps=("$@")
[ ${#steps[@]} -eq 0 ] && steps=(tidy format)
for s in "${steps[@]}"; do
  if [ "$s" != tidy ] && [ "$s" != format ]; then
    echo "scripts/lint.sh: no step \"$s\"; the steps are tidy and format" >&2
    exit 1
  fi
done

# The C++ sources under the folders given, in a stable order.
cpp_sources() {
  find "$@" \( -name node_modules -prune \) -o -type f \( -name '*.cpp' -o -name '*.h' \) -print | LC_ALL=C sort
}

# Prints each finding of clang-tidy's outputs (the files given) once: a
# finding is its first line with the lines up to the next finding.
unique_findings() {
  awk '/^[^ ].*:[0-9]+:[0-9]+: (warning|error): / { repeated = seen[$0]++ > 0 }
       !repeated' "$@"
}

run_tidy() {
  local build="${LINT_BUILD_DIR:-$PLISK_ROOT/build-lint}"
  echo "=== clang-tidy over module/ and host/ (compile commands in $build)"
  cmake -S "$PLISK_ROOT" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DPLISK_TESTS=OFF >/dev/null || return 1
  # The one header that the build writes and a source includes.
  cmake --build "$build" --target plisk_build_commit >/dev/null || return 1
  local out="$work/tidy"
  mkdir "$out"
  # The sources that took longest last time start first, so that no long
  # one starts last; a source not timed yet counts as the longest.
  local record="$build/tidy-seconds" sources=()
  mapfile -t sources < <(cpp_sources module host | grep '\.cpp$' |
    awk -v record="$record" 'BEGIN { while ((getline line <record) > 0) { split(line, f, "\t"); took[f[2]] = f[1] } }
                             { print (($0 in took) ? took[$0] : 1e9) "\t" $0 }' |
    sort -t "$(printf '\t')" -k1,1gr -s | cut -f2-)
  # Each source's output in files of its own, so that parallel runs do not
  # mix their lines; a source that clang-tidy fails on leaves its name.
  printf '%s\n' "${sources[@]}" | OUT="$out" DB="$build" xargs -P "$(plisk_jobs)" -I{} \
    bash -c 'o="$OUT/$(echo "$1" | tr / _)" start="$(date +%s.%N)"
             clang-tidy -p "$DB" --quiet "$1" >"$o.out" 2>"$o.err" || echo "$1" >"$o.failed"
             awk -v s="$start" -v e="$(date +%s.%N)" -v f="$1" "BEGIN { printf \"%.2f\t%s\n\", e - s, f }" >"$o.time"' _ {}
  cat "$out"/*.time >"$record"
  local failed=("$out"/*.failed)
  if [ ! -e "${failed[0]}" ]; then
    echo "clang-tidy: no finding in ${#sources[@]} sources"
    return 0
  fi
  local findings
  findings="$(unique_findings "$out"/*.out)"
  if [ -n "$findings" ]; then
    printf '%s' "$findings"
    echo "clang-tidy: $(grep -cE '^[^ ].*:[0-9]+:[0-9]+: (warning|error): ' <<<"$findings") findings" >&2
  else
    # No finding but a failure: clang-tidy's own errors, as it wrote them.
    cat "$out"/*.err >&2
    echo "clang-tidy failed on: $(cat "$out"/*.failed | tr '\n' ' ')" >&2
  fi
  return 1
}

run_format() {
  echo "=== clang-format --dry-run --Werror over module/, host/, sdk/, tests/, bench/ and fuzz/"
  local sources=() unformatted=()
  mapfile -t sources < <(cpp_sources module host sdk tests bench fuzz)
  for f in "${sources[@]}"; do
    clang-format --dry-run --Werror "$f" 2>/dev/null >&2 || unformatted+=("$f")
  done
  if [ ${#unformatted[@]} -eq 0 ]; then
    echo "clang-format: all ${#sources[@]} sources formatted"
    return 0
  fi
  clang-format --dry-run "${unformatted[@]}" 2>&1 | head -n 200 >&2
  echo "clang-format: ${#unformatted[@]} of ${#sources[@]} sources differ from .clang-format:" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  echo "To format them: clang-format -i ${unformatted[*]}" >&2
  return 1
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
for s in "${steps[@]}"; do
  "run_$s" || status=1
done
exit "$status"
