#!/usr/bin/env bash
# Times the kernel and Manifold on the same boolean trees, one tree after the other, each side in a fresh
# process pinned to one CPU, and prints one table row per tree (ms of the whole tree, best of N).
#   compare_trees.sh KERNEL_TREES MANIFOLD_DIR TREES_DIR [REPS] [CPU]
# KERNEL_TREES: the kernel_trees program of a Release build. MANIFOLD_DIR: a writable copy of the shared
# kernel benchmark's trees folder with kbm.mjs beside mf_eval.mjs and manifold-3d installed (npm install).
# TREES_DIR: the scenes of make_trees.py; every SCENE.json there is dumped to SCENE.tree and SCENE.kbm first.
set -euo pipefail
tool=$1 manifold=$2 trees=$3 reps=${4:-3} cpu=${5:-2}
printf '| tree | ops | leaf triangles | kernel (ms) | Manifold (ms) | kernel / Manifold | volumes (kernel, Manifold) |\n'
printf '|---|---|---|---|---|---|---|\n'
for scene in "$trees"/*.json; do
  name=$(basename "$scene" .json)
  root=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['content']['logVols'][0]['shapeId'])" "$scene")
  dump=$(taskset -c "$cpu" "$tool" dump "$scene" "$root" "$trees/$name" --reps 1 || true)
  ours=$(taskset -c "$cpu" "$tool" eval "$trees/$name.tree" "$trees/$name.kbm" --reps "$reps" || true)
  theirs=$(cd "$manifold" && taskset -c "$cpu" node mf_eval.mjs "$trees/$name.tree" "$trees/$name.kbm" --reps "$reps")
  python3 - "$name" "$dump" "$ours" "$theirs" <<'PY'
import json, sys
name, dump, ours, theirs = sys.argv[1], json.loads(sys.argv[2]), json.loads(sys.argv[3]), json.loads(sys.argv[4])
k = ours['t']['op'] + ours['t'].get('extract', 0)
m = theirs['t']['op'] + theirs['t'].get('extract', 0)
valid = '' if ours.get('ok') else f" (status {ours.get('status')}, written-mesh check {ours.get('sp_status')})"
print(f"| {name} | {dump['ops']} | {dump['leaf_tris']} | {k:.1f}{valid} | {m:.1f} | {k / m:.2f} | {ours['out']['volume']:.9g}, {theirs['out']['volume']:.9g} |")
PY
done
