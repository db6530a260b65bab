#!/bin/sh
# Builds everything and runs every test: once as built for use, once under
# AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz target for
# a few seconds. Screen tests run the real program in a private mount
# namespace and so need root.
set -eu
cd "$(dirname "$0")"
scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build -G Ninja >/dev/null
ninja -C build
ctest --test-dir build --output-on-failure -j "$jobs"
cmake -S . -B build-sanitize -G Ninja -DSANITIZE=ON >/dev/null
ninja -C build-sanitize
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
    ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
fuzz/run-fuzzers.sh 10 build-fuzz
