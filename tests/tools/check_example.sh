#!/usr/bin/env bash
# Runs the example program on the bundled detector and its configuration, then checks the written GLB
# with the pinned glTF validator (zero errors); a build that reports errors must fail the program.
# Usage: check_example.sh PROGRAM SOURCE_DIR WORK_DIR
set -euo pipefail
program=$1
source_dir=$2
work_dir=$3

rm -rf "$work_dir"
mkdir -p "$work_dir"
output="$work_dir/detector.glb"
"$program" "$source_dir/examples/detector.json" "$source_dir/examples/detector.toml" "$output" | tee "$work_dir/log.txt"

# The configuration reached the build: the beam pipe was dropped (8 of the 9 nodes left), every surface
# got a material from the rules (no grey fallback), and nothing was refused.
grep -q "^wrote .*: 8 nodes," "$work_dir/log.txt"
if grep -Eq "^(error|fatal) |QV0507" "$work_dir/log.txt"; then
  echo "the example build reported errors or fell back to grey materials" >&2
  exit 1
fi
node "$source_dir/tests/tools/validate_gltf.js" "$output"

# Every output format holds the detector at the same size, in metres: the configuration scales each
# writer, not only the GLB one.
extent() { python3 "$source_dir/tests/tools/scene_extent.py" "$1"; }
for format in gltf obj; do
  "$program" "$source_dir/examples/detector.json" "$source_dir/examples/detector.toml" "$work_dir/detector.$format" \
    > "$work_dir/$format.log"
done
python3 - "$(extent "$output")" "$(extent "$work_dir/detector.gltf")" "$(extent "$work_dir/detector.obj")" <<'EOF_PY'
import json, sys
glb, gltf, obj = (json.loads(text) for text in sys.argv[1:])
# The detector is 0.8 m across and 1.2 m long (its world box, which draws nothing); the endcap yokes
# reach 0.35 m along z.
assert 0.3 < max(glb["max"]) < 0.6 and glb["drawn_nodes"] > 0, glb
for other in (gltf, obj):
    for a, b in zip(glb["min"] + glb["max"], other["min"] + other["max"]):
        assert abs(a - b) < 1e-5, (glb, other)
EOF_PY

# Runs the program on the example detector with the configuration NAME.toml of the work folder, writing
# everything it prints to NAME.log: it must fail.
fails_with() {
  if "$program" "$source_dir/examples/detector.json" "$work_dir/$1.toml" "$work_dir/$1.glb" \
      > "$work_dir/$1.log" 2>&1; then
    echo "the example program succeeded with $1.toml" >&2
    exit 1
  fi
}

# Usage: --help is an answer (standard output, success); anything else malformed is a usage error.
"$program" --help > "$work_dir/help.out" 2> "$work_dir/help.err"
grep -q "^usage: .* SCENE CONFIG OUTPUT$" "$work_dir/help.out"
[ ! -s "$work_dir/help.err" ]
status=0
"$program" > /dev/null 2> "$work_dir/usage.err" || status=$?
[ "$status" -eq 2 ]
grep -q "^usage: " "$work_dir/usage.err"

# A configuration that cannot be read: what was reported before the failure (a misspelt key) is shown
# with the error.
printf 'hoist_orphan = true\n[[rules]]\nmatch = "name ~= "\n' > "$work_dir/broken.toml"
fails_with broken
grep -q "^warning QV0005: unknown key 'hoist_orphan'" "$work_dir/broken.log"
grep -q "^error QV0001: " "$work_dir/broken.log"

# Several mistakes: each said once, with its own code and the file, none twice over ("QV0002: QV0002: ...").
printf '[[rules]]\nmaterial = "nope"\n[[rules]]\nmatch = "true"\ntessellation = { max_segments_circle = 0 }\n' \
  > "$work_dir/mistakes.toml"
fails_with mistakes
[ "$(grep -c '^error' "$work_dir/mistakes.log")" -eq 2 ]
grep -q "^error QV0002: rule references undefined material 'nope' \[.*mistakes.toml\]$" "$work_dir/mistakes.log"
grep -q "^error QV0003: rule max_segments_circle must be > 0, got 0 \[.*mistakes.toml\]$" "$work_dir/mistakes.log"

# The README's starting configuration for a detector of one's own, on a real one (ProtoDUNE-HD, whose
# world box is 37.4 m across): it loads without a word but the advice on materials, the GLB is valid, and
# it is no single box: thousands of parts are drawn, and what is drawn is far smaller than the world.
awk '/^```toml name=own-detector.toml/ { inside = 1; next } /^```/ { if (inside) exit } inside' \
  "$source_dir/README.md" > "$work_dir/own.toml"
[ -s "$work_dir/own.toml" ]
"$program" "$source_dir/tests/data/scenes/protodune_hd_v8.json" "$work_dir/own.toml" "$work_dir/own.glb" \
  > "$work_dir/own.log"
if grep -Ev "^(warning QV0507|info QV0200|debug QV0510|wrote )" "$work_dir/own.log"; then
  echo "the README's configuration reported more than advice on materials" >&2
  exit 1
fi
node "$source_dir/tests/tools/validate_gltf.js" "$work_dir/own.glb"
python3 - "$(extent "$work_dir/own.glb")" <<'EOF_PY'
import json, sys
drawn = json.loads(sys.argv[1])
size = max(high - low for low, high in zip(drawn["min"], drawn["max"]))
assert drawn["drawn_nodes"] > 2000 and drawn["meshes"] > 20 and 10 < size < 30, drawn
EOF_PY

# Segment counts no mesh can have: the build reports errors, and the program fails and names them.
printf '[defaults.tessellation]\nmax_segments_circle = 1000000000\n' > "$work_dir/too-fine.toml"
fails_with too-fine
grep -q "^error: the build reported [0-9]* errors (QV0500)$" "$work_dir/too-fine.log"
# ... and the count was told before the build, with the configuration.
head -n 1 "$work_dir/too-fine.log" | grep -q "^warning QV0514: max_segments_circle = 1000000000 makes a full tube of "
