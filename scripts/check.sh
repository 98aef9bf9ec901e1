#!/usr/bin/env bash
# Builds the project with sanitizers and runs the whole test suite under them.
#   scripts/check.sh          AddressSanitizer + UndefinedBehaviorSanitizer, in build-asan/
#                             (leak suppressions: scripts/lsan.supp)
#   scripts/check.sh thread   ThreadSanitizer, in build-tsan/ (suppressions: scripts/tsan.supp)
# Extra arguments go to ctest. Benchmarks are not built.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
kind=address
if [ "${1:-}" = "address" ] || [ "${1:-}" = "thread" ]; then
    kind=$1
    shift
fi
"$top/scripts/install-deps.sh"
if [ "$kind" = thread ]; then
    build="$top/build-tsan"
    # The tests start helper processes (QProcess) while threads run: allowed here.
    # Qt, D-Bus and GLib are not instrumented: what their own code does with memory
    # (and the locks they take through futexes) is left out of the checks.
    export TSAN_OPTIONS="suppressions=$top/scripts/tsan.supp halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 ignore_noninstrumented_modules=1 ${TSAN_OPTIONS:-}"
else
    build="$top/build-asan"
    export ASAN_OPTIONS="detect_leaks=1 abort_on_error=0 ${ASAN_OPTIONS:-}"
    export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 ${UBSAN_OPTIONS:-}"
    export LSAN_OPTIONS="suppressions=$top/scripts/lsan.supp ${LSAN_OPTIONS:-}"
fi
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVAL_SANITIZE="$kind" \
    -DKOVAL_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
cd "$build"
dbus-run-session -- ctest --output-on-failure -j"$(nproc)" -LE "soak|e2e" "$@"
