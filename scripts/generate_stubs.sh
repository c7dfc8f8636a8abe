#!/usr/bin/env bash
# Generates the type stubs (.pyi) of the extension modules from the built modules, the one way
# they are made: signatures and docstrings come from the bindings (modules/*/python/*.cpp), so
# change a binding, run this script and commit the stubs it writes beside the package's Python
# sources (python/kestrix/...). scripts/check_stubs.sh fails while the committed stubs differ.
#
#   bash scripts/generate_stubs.sh            # writes python/kestrix/**/*.pyi
#   bash scripts/generate_stubs.sh <dir>      # writes <dir>/kestrix/**/*.pyi instead
#
# Builds the modules first (quick when they are up to date). Every public extension module of
# the built package gets its stub; a submodule (kestrix.sim.mock) comes with its parent.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh >/dev/null
source scripts/venv.sh
build_dir=${KESTRIX_BUILD_DIR:-build/dev}
repo=$PWD
package_root="$repo/$build_dir/python"
output_root=$(mkdir -p "${1:-python}" && cd "${1:-python}" && pwd)

# The private probe modules that only the tests build (kestrix._*) ship no stub.
mapfile -t modules < <(cd "$package_root" && find kestrix -name '*.so' ! -name '_*' | sed -e 's/\..*$//' -e 's|/|.|g' | sort)
((${#modules[@]})) || { echo "generate_stubs: no extension modules under $package_root" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# --exit-code: a signature the generator cannot read (a C++ type name because a type was bound
# after a function that names it, a default value without a Python spelling) fails the run
# instead of becoming "..." in a stub. --enum-class-locations: where the enumerations whose
# members appear as default values live.
# Run from a scratch directory: importing kestrix.tunekeep or kestrix.wheelsync may set up their
# log directory in the working directory.
(cd "$scratch" && PYTHONPATH="$package_root" pybind11-stubgen --exit-code \
   --enum-class-locations "TurnAxisMode:kestrix.hal" --enum-class-locations "DrivetrainKind:kestrix.sim" \
   -o "$scratch/stubs" "${modules[@]}" >"$scratch/stubgen.log" 2>&1) || { cat "$scratch/stubgen.log" >&2; exit 1; }

# Two fixes that no binding can make, applied to the generated text; everything else a stub
# says is what the bindings say.
#  - pybind11 sets __hash__ = None on a class that defines __eq__ (the records are unhashable
#    values). A stub says so with the annotation the generator writes, which type checkers accept
#    only with the ignore typeshed uses for the same line.
#  - pybind11's std::filesystem::path argument shows `os.PathLike`, which `mypy --strict` refuses
#    without its type argument.
find "$scratch/stubs" -name '*.pyi' -exec sed -i \
  -e 's/^\( *__hash__: typing\.ClassVar\[None\] = None\)$/\1  # type: ignore[assignment]/' \
  -e 's/\bos\.PathLike\b\([^[]\)/os.PathLike[str]\1/g' {} +

(cd "$scratch/stubs" && find kestrix -name '*.pyi') | while read -r stub; do
  mkdir -p "$output_root/$(dirname "$stub")"
  cp "$scratch/stubs/$stub" "$output_root/$stub"
done
echo "generate_stubs: ${#modules[@]} modules -> $output_root/kestrix"
