#!/bin/sh
# bench/run-valgrind.sh [BUILD_DIR]
#
# Runs the whole-run screen tests with the installer and the toolkit driver
# under valgrind: memcheck (any error, a definite leak included, ends the
# program with status 97, which fails the test that expected another one),
# then helgrind over the tests of the activity spinner's thread. newt's own
# leaks are in tests/fixtures/valgrind-newt.supp. As root, for the sandbox.
# Every other shell the scripts meet has local as well.
# shellcheck disable=SC3043
set -eu

run_under() {
    local build tests skipped wrapper
    build=$1
    tests=$2
    skipped=$3
    wrapper=$4
    echo "== $wrapper"
    echo "   over: $tests"
    BRIVANE_TEST_WRAPPER="$wrapper" \
        ctest --test-dir "$build" -R "$tests" -E "$skipped" -j "$(nproc)" --timeout 300 \
        --output-on-failure
}

main() {
    local here build supp whole_runs spinner
    here=$(cd "$(dirname "$0")/.." && pwd)
    build=${1:-$here/build}
    supp=$here/tests/fixtures/valgrind-newt.supp
    command -v valgrind >/dev/null || {
        echo "valgrind is not installed" >&2
        return 1
    }
    [ -x "$build/package/installer/setup" ] || {
        echo "no build in $build (run ./test.sh or ninja -C $build first)" >&2
        return 1
    }
    # Runs from the welcome to the end, and each way a run can end early.
    whole_runs='^(CompleteRun|Welcome|Installed|RequiredPackages|SmallTerminal)\.|^(Screens/EscapeOn|Moments/HangUp|Signals/StopSignal|Levels/EveryEnding|Keys/NoReboot)'
    spinner='^(Messages/SpinnerTurns|Commands/QuickCommand|Routes/ResizeDuringCommand)'
    # Left out: a crash sent from outside and a hang-up, whose signals
    # valgrind takes over itself.
    skipped='_Crashed|^Moments/HangUp'
    run_under "$build" "$whole_runs" "$skipped" \
        "valgrind -q --error-exitcode=97 --leak-check=full --errors-for-leak-kinds=definite --suppressions=$supp"
    run_under "$build" "$spinner" "$skipped" \
        "valgrind -q --tool=helgrind --error-exitcode=97 --suppressions=$supp"
}

main "$@"
