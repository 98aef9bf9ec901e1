#!/usr/bin/env bash
# Writes the libraries' dependency graph as CMake sees it (build/graphviz/koval.dot,
# and koval.svg when Graphviz is installed) and prints it as text: each of the
# program's libraries and what it links.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
mkdir -p "$build/graphviz"
cmake -S "$top" -B "$build" --graphviz="$build/graphviz/koval.dot" >/dev/null
if command -v dot >/dev/null; then
    dot -Tsvg "$build/graphviz/koval.dot" -o "$build/graphviz/koval.svg"
fi
# Edges are written as `"nodeA" -> "nodeB" [ style ] // from -> to`.
sed -n 's|^ *"node[0-9]*" -> "node[0-9]*".*// \(.*\) -> \(.*\)$|\1 \2|p' "$build/graphviz/koval.dot" |
    awk '$1 ~ /^(platform|appbase|download|store|app|Tavagent)$/ {
             to[$1] = to[$1] (to[$1] == "" ? "" : ", ") $2
         }
         END {
             n = split("Tavagent app store download appbase platform", order, " ")
             for (i = 1; i <= n; i++) if (order[i] in to) printf "%-9s -> %s\n", order[i], to[order[i]]
         }'
