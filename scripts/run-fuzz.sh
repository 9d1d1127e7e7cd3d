#!/usr/bin/env bash
# Runs one libFuzzer target for a bounded time over its seed corpus.
# usage: run-fuzz.sh <binary> <seed-corpus-dir> <work-dir> [libFuzzer flags...]
# The seed folder must exist and hold at least one input.
# Extra flags come after the defaults and so override them (a tighter memory
# limit, a longer input).
# VANTARIS_FUZZ_SECONDS (default 20) bounds the run; VANTARIS_FUZZ_SEED (default 1)
# fixes the mutation sequence so a failure can be reproduced (0 picks one at random);
# VANTARIS_FUZZ_TIMEOUT (default 10) is the limit per input, beyond which an input
# counts as a hang.
set -euo pipefail
bin=$1 seeds=$2 work=$3
shift 3
secs=${VANTARIS_FUZZ_SECONDS:-20}
seed=${VANTARIS_FUZZ_SEED:-1}
timeout=${VANTARIS_FUZZ_TIMEOUT:-10}
# A target without seeds starts from nothing and may never reach the code it is
# meant to test in its short run, so a missing or empty seed folder is an error.
if [ ! -d "$seeds" ] || [ -z "$(ls -A "$seeds")" ]; then
  echo "run-fuzz.sh: no seed corpus for $(basename "$bin") at $seeds" >&2
  exit 2
fi
rm -rf "$work"
mkdir -p "$work/corpus"
cp -r "$seeds"/. "$work/corpus/"
cd "$work"
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
exec "$bin" -seed="$seed" -max_total_time="$secs" -rss_limit_mb=2048 -timeout="$timeout" -print_final_stats=1 "$@" corpus
