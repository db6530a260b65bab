#!/bin/sh
# fuzz/run-fuzzers.sh [SECONDS] [BUILD_DIR]
#
# Builds the fuzz targets with clang's libFuzzer (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for SECONDS (default 10) from
# its seed corpus in fuzz/corpus/<target>. New inputs go to a scratch copy
# of the corpus, so the repository's seeds stay as they are. A property a
# target checks that breaks, a crash or a sanitizer report fails the run.
# Every other shell the scripts meet has local as well.
# shellcheck disable=SC3043
set -eu

run_target() {
    local build here target seconds work status
    build=$1
    here=$2
    target=$3
    seconds=$4
    work=$build/corpus/$target
    mkdir -p "$work"
    cp "$here/corpus/$target"/* "$work/"
    echo "== $target, $seconds s"
    status=0
    "$build/$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$build/$target-" "$work" >"$build/$target.out" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        cat "$build/$target.out"
        echo "$target failed (status $status); the input is beside $build/$target-" >&2
        return "$status"
    fi
    grep -E '^(Done|stat::number_of_executed_units)' "$build/$target.out"
}

main() {
    local here seconds build target jobs batch started status
    here=$(cd "$(dirname "$0")" && pwd)
    seconds=${1:-10}
    build=${2:-$here/../build-fuzz}
    command -v clang++ >/dev/null || {
        echo "clang++ is not installed" >&2
        return 1
    }
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
    # Quiet when it builds; what failed when it does not.
    if ! ninja -C "$build" >"$build/build.out" 2>&1; then
        cat "$build/build.out" >&2
        echo "the fuzz targets did not build" >&2
        return 1
    fi
    # One target on each core at once, each one's report printed in turn.
    jobs=$(nproc)
    batch=
    started=0
    status=0
    for target in package_list_fuzz displayable_fuzz log_records_fuzz progress_line_fuzz \
        trimmed_lines_fuzz mount_table_fuzz terminfo_entry_fuzz; do
        run_target "$build" "$here" "$target" "$seconds" >"$build/$target.report" 2>&1 &
        batch="$batch $!:$target"
        started=$((started + 1))
        [ "$started" -ge "$jobs" ] || continue
        # shellcheck disable=SC2086  # pid:target words
        wait_batch "$build" $batch || status=1
        batch=
        started=0
    done
    # shellcheck disable=SC2086  # pid:target words
    [ -z "$batch" ] || wait_batch "$build" $batch || status=1
    return "$status"
}

# wait_batch BUILD PID:TARGET...: waits for each fuzz run, prints its
# report; status 1 when one failed.
wait_batch() {
    local build entry status
    build=$1
    shift
    status=0
    for entry in "$@"; do
        wait "${entry%%:*}" || status=1
        cat "$build/${entry#*:}.report"
    done
    return "$status"
}

main "$@"
