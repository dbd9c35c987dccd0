#!/usr/bin/env bash
# Runs every libFuzzer target of a KLANGSIEB_FUZZ build for a while, from its seed corpus, and
# prints the executions of each. New inputs go to a scratch folder; the seeds stay as they are.
#   fuzz/smoke.sh BUILD_DIR [SECONDS] [TARGET...]
# Exits non-zero when a target finds something (the input is kept in BUILD_DIR/fuzz/findings).
set -u
cd "$(dirname "$0")/.."
build=$1
seconds=${2:-5}
shift $(($# < 2 ? $# : 2))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(lngfile config recording stream arguments)
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan-libraries.supp:print_suppressions=0"
failed=0
for t in "${targets[@]}"; do
    scratch="$build/fuzz/scratch/$t"
    findings="$build/fuzz/findings"
    mkdir -p "$scratch" "$findings"
    log="$build/fuzz/$t.log"
    # -close_fd_mask=3: a decoder's notes and the --list table stay out of the log.
    if "$build/fuzz/fuzz-$t" -max_total_time="$seconds" -timeout=30 -close_fd_mask=3 \
        -artifact_prefix="$findings/$t-" "$scratch" "fuzz/corpus/$t" > "$log" 2>&1; then
        echo "fuzz-$t: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$log" | tail -1)"
    else
        echo "fuzz-$t: FOUND something, see $log and $findings"
        failed=1
    fi
done
exit $failed
