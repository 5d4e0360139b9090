#!/usr/bin/env bash
# Installs a build into a fresh prefix and uses it as a client would: a CMake project finds the package
# and links quarvel::quarvel, a compiler line from pkg-config builds the same client, a fresh Python
# interpreter imports the installed module, which must load the installed library, and (when mypy is
# installed) a type checker finds the installed stub.
# Usage: check_install.sh BUILD_DIR SOURCE_DIR WORK_DIR LIBDIR PYTHONDIR CXX CLIENT_FLAGS PRELOAD
# (PYTHONDIR empty: no module was built; CLIENT_FLAGS and PRELOAD: what a sanitizer build needs)
set -euo pipefail
build_dir=$1
source_dir=$2
work_dir=$3
libdir=$4
pythondir=$5
cxx=$6
client_flags=$7
preload=$8

rm -rf "$work_dir"
mkdir -p "$work_dir/prefix"
prefix=$(realpath "$work_dir/prefix")
cmake --install "$build_dir" --prefix "$prefix" >"$work_dir/install.log"

fail() {
  echo "install test: $*" >&2
  exit 1
}

# The library with its version links, the headers, the CMake package and the pkg-config file.
version=$(sed -n 's/^Version: //p' "$prefix/$libdir/pkgconfig/quarvel.pc")
major=${version%%.*}
[ "$(readlink "$prefix/$libdir/libquarvel.so")" = "libquarvel.so.$major" ] || fail "libquarvel.so link"
[ "$(readlink "$prefix/$libdir/libquarvel.so.$major")" = "libquarvel.so.$version" ] || fail "soname link"
[ -f "$prefix/$libdir/libquarvel.so.$version" ] || fail "no libquarvel.so.$version"
[ -f "$prefix/include/quarvel/quarvel.hpp" ] || fail "no public header"
[ -f "$prefix/$libdir/cmake/quarvel/quarvelConfig.cmake" ] || fail "no CMake package"

expected_output="version $version, 1 mesh, 12 triangles
caught QV0100"

# A CMake client: find_package(quarvel) and quarvel::quarvel.
cmake -S "$source_dir/tests/install/consumer" -B "$work_dir/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$client_flags" -DCMAKE_BUILD_TYPE=Release \
  >"$work_dir/consumer-configure.log"
cmake --build "$work_dir/consumer" >"$work_dir/consumer-build.log"
output=$("$work_dir/consumer/consumer")
[ "$output" = "$expected_output" ] || fail "the CMake client printed: $output"

# A client built from pkg-config's flags alone.
flags=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs quarvel)
# shellcheck disable=SC2086  # the flags are separate words
"$cxx" -std=c++20 $client_flags "$source_dir/tests/install/consumer/main.cpp" $flags \
  -Wl,-rpath,"$prefix/$libdir" -o "$work_dir/pkgconfig-consumer"
output=$("$work_dir/pkgconfig-consumer")
[ "$output" = "$expected_output" ] || fail "the pkg-config client printed: $output"

[ -n "$pythondir" ] || exit 0
# The installed module and its stub, imported by a fresh interpreter that knows nothing of the build:
# the library it loads must be the installed one, found through the module's run path.
[ -f "$prefix/$pythondir/_quarvel.pyi" ] || fail "no type stub beside the module"
python_env=(PATH=/usr/bin:/bin PYTHONPATH="$prefix/$pythondir" PYTHONDONTWRITEBYTECODE=1)
[ -z "$preload" ] || python_env+=(LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0)
cd "$work_dir"
env -i "${python_env[@]}" /usr/bin/python3 -P -s -c "
import sys
import _quarvel as q
prefix = sys.argv[1]
assert q.__file__.startswith(prefix), q.__file__
libraries = {line.split()[-1] for line in open('/proc/self/maps') if 'libquarvel.so' in line}
assert libraries and all(path.startswith(prefix) for path in libraries), libraries
scene, _ = q.SemanticScene.read('any', format='synthetic')
render, _ = q.build(scene, q.SceneConfig())
assert q.version() == q.VERSION and render.triangle_count == 12
" "$prefix"

# The installed stub, found as a type checker finds it (a stub-only package): the README's Python example
# checks strictly, and each element of an unpacked result has a type of its own.
[ -f "$prefix/$pythondir/_quarvel-stubs/__init__.pyi" ] || fail "no stub package beside the module"
command -v mypy >/dev/null 2>&1 || exit 0
awk '/^```python/ { inside = 1; next } /^```/ { if (inside) exit } inside' "$source_dir/README.md" \
  > "$work_dir/readme_example.py"
[ -s "$work_dir/readme_example.py" ] || fail "the README has no Python example"
cat > "$work_dir/unpacked.py" <<'EOF_PY'
import _quarvel as q

config, diags = q.Config.parse("")
wrong: q.DiagnosticList = config
EOF_PY
typecheck() {
  env -i PATH=/usr/bin:/bin HOME="$work_dir" PYTHONPATH="$prefix/$pythondir" \
    mypy --strict --cache-dir "$work_dir/mypy-cache" "$1" > "$1.log" 2>&1
}
typecheck "$work_dir/readme_example.py" || fail "mypy refuses the README example: $(cat "$work_dir/readme_example.py.log")"
if typecheck "$work_dir/unpacked.py"; then fail "mypy took a Config for a DiagnosticList"; fi
grep -q 'Incompatible types in assignment (expression has type "Config", variable has type "DiagnosticList")' \
  "$work_dir/unpacked.py.log" || fail "mypy on an unpacked result: $(cat "$work_dir/unpacked.py.log")"
