#!/bin/sh
# Every shell the scripts meet (dash, bash, busybox) has local.
# shellcheck disable=SC3043
# check-run-and-test.sh SOURCE_DIR
#
# The two commands a newcomer starts with, run in a scratch copy whose
# tools are recording stand-ins (cmake, ninja, ctest and apt-get on the
# search path; the scripts test.sh calls at their places):
#   - ./run.sh --help, ./run.sh --try --help and ./test.sh --help answer
#     at once, building and installing nothing;
#   - ./run.sh --try with an unknown state says so before it builds;
#   - an unknown argument of ./run.sh, ./run.sh --try or ./test.sh is a
#     wrong call: status 2, the argument named and the usage on standard
#     error, nothing on standard output, nothing run;
#   - ./test.sh runs every phase although the plain tests fail, prints each
#     phase's time as it ends and the whole time, and names the failed
#     phase at the end with status 1.
set -eu

fail() {
    echo "check-run-and-test.sh: $*" >&2
    exit 1
}

# stub FILE NAME STATUS: a stand-in that records "NAME ARGS" in $calls and
# ends with STATUS (a shell word, evaluated when it runs).
stub() {
    mkdir -p "$(dirname "$1")"
    cat > "$1" <<EOF
#!/bin/sh
printf '%s\n' "$2 \$*" >> '$calls'
exit $3
EOF
    chmod 755 "$1"
}

# expect_quiet_answer WHAT COMMAND...: the command ends with 0, prints a
# usage text, and calls no stand-in.
expect_quiet_answer() {
    local what out
    what=$1
    shift
    : > "$calls"
    out=$("$@" 2>&1) || fail "$what ended with $?: $out"
    case $out in
        usage:*) ;;
        *) fail "$what printed no usage: $out" ;;
    esac
    [ ! -s "$calls" ] || fail "$what ran: $(cat "$calls")"
}

# expect_wrong_call WHAT MESSAGE COMMAND...: the command ends with 2,
# prints MESSAGE and a usage text on standard error and nothing on standard
# output, and calls no stand-in.
expect_wrong_call() {
    local what message status
    what=$1
    message=$2
    shift 2
    : > "$calls"
    status=0
    "$@" > "$scratch/out" 2> "$scratch/err" || status=$?
    [ "$status" -eq 2 ] || fail "$what ended with $status: $(cat "$scratch/err")"
    [ ! -s "$scratch/out" ] || fail "$what wrote to standard output: $(cat "$scratch/out")"
    grep -qF -- "$message" "$scratch/err" || fail "$what did not say \"$message\": $(cat "$scratch/err")"
    grep -q '^usage:' "$scratch/err" || fail "$what printed no usage: $(cat "$scratch/err")"
    [ ! -s "$calls" ] || fail "$what ran: $(cat "$calls")"
}

main() {
    local source scratch out status line
    [ $# -eq 1 ] || fail "usage: check-run-and-test.sh SOURCE_DIR"
    source=$(cd "$1" && pwd -P)
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/check-run-and-test.XXXXXX") || fail "no scratch directory"
    # shellcheck disable=SC2064  # the path is fixed now
    trap "rm -rf '$scratch'" EXIT
    calls=$scratch/calls
    mkdir -p "$scratch/tree/tests/sandbox" "$scratch/tree/scripts"
    cp "$source/run.sh" "$source/test.sh" "$scratch/tree/"
    cp "$source/tests/sandbox/try-out" "$scratch/tree/tests/sandbox/"
    # The ctest of the plain build fails; everything else succeeds.
    stub "$scratch/bin/cmake" cmake 0
    stub "$scratch/bin/ninja" ninja 0
    # shellcheck disable=SC2016  # the stand-in expands it
    stub "$scratch/bin/ctest" ctest '$(case "$*" in *"--test-dir build "*) echo 8;; *) echo 0;; esac)'
    stub "$scratch/bin/apt-get" apt-get 1
    stub "$scratch/tree/scripts/install-deps.sh" install-deps.sh 0
    stub "$scratch/tree/tests/scripts/from-tmp-checkout.sh" from-tmp-checkout.sh 0
    stub "$scratch/tree/fuzz/run-fuzzers.sh" run-fuzzers.sh 0
    PATH=$scratch/bin:$PATH
    export PATH

    expect_quiet_answer "./run.sh --help" "$scratch/tree/run.sh" --help
    expect_quiet_answer "./run.sh --try --help" "$scratch/tree/run.sh" --try --help
    expect_quiet_answer "./test.sh --help" "$scratch/tree/test.sh" --help

    : > "$calls"
    status=0
    out=$("$scratch/tree/run.sh" --try no-such-state 2>&1) || status=$?
    [ "$status" -eq 2 ] || fail "./run.sh --try no-such-state ended with $status: $out"
    case $out in
        *"unknown state: no-such-state"*) ;;
        *) fail "./run.sh --try no-such-state did not name the state: $out" ;;
    esac
    [ ! -s "$calls" ] || fail "./run.sh --try no-such-state ran: $(cat "$calls")"

    expect_wrong_call "./run.sh --bogus" "run.sh: unknown argument: --bogus" \
        "$scratch/tree/run.sh" --bogus
    expect_wrong_call "./run.sh --try --bogus" "try-out: unknown option: --bogus" \
        "$scratch/tree/run.sh" --try --bogus
    expect_wrong_call "./test.sh --bogus" "test.sh: unknown argument: --bogus" \
        "$scratch/tree/test.sh" --bogus

    : > "$calls"
    status=0
    out=$("$scratch/tree/test.sh" 2>&1) || status=$?
    [ "$status" -eq 1 ] || fail "./test.sh ended with $status: $out"
    case $out in
        *"test.sh: failed: tests"*) ;;
        *) fail "./test.sh did not name the failed phase: $out" ;;
    esac
    # Each phase's time as it ended, and the whole time.
    for line in "== build passed in 0 min 0[0-9] s" "== tests failed (status 8) after 0 min 0[0-9] s" \
        "== checkout-in-tmp passed in 0 min 0[0-9] s" "== fuzz passed in 0 min 0[0-9] s" \
        "test.sh: 0 min 0[0-9] s in all"; do
        printf '%s\n' "$out" | grep -qx "$line" || fail "./test.sh printed no line \"$line\": $out"
    done
    # Every phase after the failed one ran, in order.
    cut -d ' ' -f 1 "$calls" | uniq > "$scratch/order"
    printf '%s\n' install-deps.sh cmake ninja ctest from-tmp-checkout.sh cmake ninja ctest \
        run-fuzzers.sh > "$scratch/expected"
    cmp -s "$scratch/order" "$scratch/expected" ||
        fail "./test.sh ran, in this order: $(tr '\n' ' ' < "$scratch/order")"
}

main "$@"
