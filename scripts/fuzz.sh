#!/usr/bin/env bash
# Usage: scripts/fuzz.sh [SECONDS] [NAME...]
# Builds every libFuzzer target of fuzz/ with clang (ASan + UBSan) into build-fuzz/
# and runs each (or only the NAMEs, e.g. ini_store) for SECONDS (default 60) on a
# scratch corpus that starts from its seeds in fuzz/corpus/<name>/. CI runs each
# briefly (scripts/fuzz.sh 10). Fails when a target finds a crash; the input is kept
# in build-fuzz/findings/<name>/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
only=("$@")
"$top/scripts/install-deps.sh"
build="$top/build-fuzz"
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" \
    -DKOVAL_FUZZ=ON -DKOVAL_TESTS=OFF -DKOVAL_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_all -j"$(nproc)"

status=0
for target in "$build"/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    name=${name#fuzz_}
    if [ ${#only[@]} -gt 0 ] && [[ ! " ${only[*]} " == *" $name "* ]]; then
        continue
    fi
    work="$build/corpus/$name"
    findings="$build/findings/$name"
    mkdir -p "$work" "$findings"
    seeds=()
    [ -d "$top/fuzz/corpus/$name" ] && seeds=("$top/fuzz/corpus/$name")
    echo "== fuzz_$name for ${seconds}s"
    if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$findings/" "$work" "${seeds[@]}" 2>"$build/fuzz_$name.log"; then
        echo "fuzz_$name found a fault; see $build/fuzz_$name.log and $findings/" >&2
        tail -n 40 "$build/fuzz_$name.log" >&2
        status=1
    else
        # The closing line: executions, coverage (cov: edges, ft: features), corpus.
        grep -E '^#[0-9]+.*DONE' "$build/fuzz_$name.log" | tail -n 1 || true
    fi
done
exit $status
