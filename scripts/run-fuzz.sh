#!/usr/bin/env bash
# Runs one libFuzzer target for a bounded time over its seed corpus.
# usage: run-fuzz.sh <binary> <seed-corpus-dir> <work-dir> [libFuzzer flags...]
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
rm -rf "$work"
mkdir -p "$work/corpus"
if [ -d "$seeds" ]; then cp -r "$seeds"/. "$work/corpus/" 2>/dev/null || true; fi
cd "$work"
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
exec "$bin" -seed="$seed" -max_total_time="$secs" -rss_limit_mb=2048 -timeout="$timeout" -print_final_stats=1 "$@" corpus
