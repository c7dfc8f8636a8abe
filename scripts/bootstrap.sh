#!/usr/bin/env bash
# Sets a fresh Debian or Ubuntu machine up for building and testing kestrix, one line of output
# per step. Idempotent, and quick when everything is present.
#
#   1. Debian packages: compilers (clang for the fuzz targets), CMake, the native libraries,
#      python3-venv and python3-dev.
#   2. A Python >= 3.11: $PYTHON when set, else the first of python3, python3.13, python3.12,
#      python3.11 on PATH (the system Python and pyenv both work).
#   3. The project's virtual environment ${KESTRIX_VENV:-.venv} (git-ignored), made with that
#      Python. A system Python is "externally managed" (PEP 668): packages go into the virtual
#      environment, never into the system interpreter.
#   4. Python packages, installed into the virtual environment: the developer tools of
#      requirements-dev.txt (build, test, stub check, benchmarks), or with the argument `build`
#      only the build tools of requirements-build.txt (scripts/demo.sh, which then installs the
#      demo extra).
#
#   bash scripts/bootstrap.sh [dev|build]      (default dev)
#
# The other scripts then run everything with the virtual environment's python (scripts/venv.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

say() { echo "bootstrap: $*"; }

case ${1-dev} in
  dev) requirements=requirements-dev.txt ;;
  build) requirements=requirements-build.txt ;;
  *) echo "bootstrap: unknown package set '$1'; use 'dev' (developer tools) or 'build' (build tools only)" >&2; exit 2 ;;
esac

debian_packages=(python3 cmake g++ ccache libyaml-cpp-dev libspdlog-dev libfmt-dev libgtest-dev libgmock-dev
                 libbenchmark-dev python3-venv python3-dev clang-14 libclang-rt-14-dev llvm-14)

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)

install_debian_packages() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  if ((${#missing[@]} == 0)); then
    say "Debian packages: all present"
    return
  fi
  say "Debian packages: installing ${missing[*]} (apt-get)"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Prints "major.minor" of the given interpreter when it runs and is at least 3.11.
python_version_of() {
  "$1" -c 'import sys; assert sys.version_info >= (3, 11); print("%d.%d" % sys.version_info[:2])' 2>/dev/null
}

choose_python() {
  if [[ -n ${PYTHON:-} ]]; then
    python_version_of "$PYTHON" >/dev/null || { echo "bootstrap: PYTHON=$PYTHON is not a Python 3.11 or newer" >&2; exit 1; }
    command -v "$PYTHON"
    return
  fi
  local candidate
  for candidate in python3 python3.13 python3.12 python3.11; do
    if command -v "$candidate" >/dev/null && python_version_of "$candidate" >/dev/null; then
      command -v "$candidate"
      return
    fi
  done
  echo "bootstrap: no Python 3.11 or newer on PATH; install one (apt-get install python3) or set PYTHON=/path/to/python3.11" >&2
  exit 1
}

install_debian_packages "${debian_packages[@]}"

chosen=$(choose_python)
python=$("$chosen" -c 'import sys; print(sys.executable)')
version=$(python_version_of "$python")
say "Python: $python ($version)"
# A system interpreter other than the default python3 needs its own venv and dev packages.
if [[ $python == /usr/bin/* ]] && ! "$python" -c 'import ensurepip, sysconfig, os; assert os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h"))' 2>/dev/null; then
  install_debian_packages "python$version-venv" "python$version-dev"
fi

venv=${KESTRIX_VENV:-.venv}
if [[ -x $venv/bin/python && $(python_version_of "$venv/bin/python") == "$version" ]]; then
  say "virtual environment: $venv (present)"
else
  # Replace only what is a virtual environment: KESTRIX_VENV must never make this delete other files.
  if [[ -e $venv && ! -f $venv/pyvenv.cfg ]]; then
    echo "bootstrap: $venv exists and is not a virtual environment; move it away or set KESTRIX_VENV to another folder" >&2
    exit 1
  fi
  rm -rf "$venv"
  "$python" -m venv "$venv"
  say "virtual environment: $venv (created with $python)"
fi

# Reinstall only when the requirement list (or the build list it includes) changed since the
# last successful install of that list.
stamp=$venv/.kestrix-${requirements%.txt}
wanted=$(cat "$requirements" requirements-build.txt | sha256sum | cut -d' ' -f1)
if [[ -f $stamp && $(cat "$stamp") == "$wanted" ]]; then
  say "Python packages: $requirements already installed in $venv"
else
  say "Python packages: installing $requirements into $venv (pip)"
  "$venv/bin/python" -m pip install --quiet --disable-pip-version-check -r "$requirements"
  echo "$wanted" >"$stamp"
fi
