#!/usr/bin/env bash
# Timed tool run: n_sha256_file (through bench's sha256_file_tool) against
# sha256sum on the same 512 MiB file of random bytes, both from a warm page
# cache, best of 3 each. Prints both times and the ratio; never judges them.
# Run from the project root after the Release build (BENCH_BUILD, default
# build/release).
set -euo pipefail
export LC_ALL=C # a "." in the clock readings awk parses

BENCH_BUILD="${BENCH_BUILD:-build/release}"
TOOL="$BENCH_BUILD/bench/sha256_file_tool"
SIZE_MIB="${SHA256_FILE_MIB:-512}"
RUNS=3

[ -x "$TOOL" ] || { echo "sha256_file.sh: $TOOL not built" >&2; exit 1; }
work="$(mktemp -d /tmp/vaskoro_bench_sha256_XXXXXX)"
trap 'rm -rf "$work"' EXIT
file="$work/data.bin"
head -c "$((SIZE_MIB * 1024 * 1024))" /dev/urandom > "$file"
cat "$file" > /dev/null # warm the page cache

# best wall time of RUNS runs of the command, in seconds
best() {
  local times="" t0
  for _ in $(seq "$RUNS"); do
    t0=$EPOCHREALTIME
    "$@" > /dev/null
    times="$times $(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')"
  done
  echo "$times" | awk '{ m = $1; for (i = 2; i <= NF; i++) if ($i < m) m = $i; print m }'
}

ours_digest=$("$TOOL" "$file" | cut -d' ' -f1)
theirs_digest=$(sha256sum "$file" | cut -d' ' -f1)
ours=$(best "$TOOL" "$file")
theirs=$(best sha256sum "$file")
echo "n_sha256_file vs sha256sum: ${SIZE_MIB} MiB, warm cache, best of $RUNS"
awk -v a="$ours" -v b="$theirs" \
  'BEGIN { printf "  %-34s %6.2fx  (%.3f s vs %.3f s)\n", "n_sha256_file vs sha256sum", a / b, a, b }'
if [ "$ours_digest" != "$theirs_digest" ]; then
  echo "  digests differ: $ours_digest vs $theirs_digest" >&2
  exit 1
fi
