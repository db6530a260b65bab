#!/bin/sh
# Builds and runs the command runner benchmark, with the driver program that
# its spinner measurement needs. Arguments go to runner_bench, for example
#   bench/run-runner-bench.sh --sizes 16M,64M --runs 3
# The spinner measurement runs the driver in the test sandbox (root needed);
# the system call count needs strace.
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
build=${BUILD_DIR:-$here/build-bench}
cmake -S "$here" -B "$build" -G Ninja >/dev/null
ninja -C "$build" runner_bench toolkit-driver
exec "$build/bench/runner_bench" "$@"
