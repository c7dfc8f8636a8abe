# Sourced by the other scripts after scripts/bootstrap.sh: runs everything that follows with the
# project's virtual environment (python, pip, cmake, ctest, ninja, pytest of .venv come first).
venv_dir=$(cd "${KESTRIX_VENV:-.venv}" && pwd)
export VIRTUAL_ENV=$venv_dir
export PATH="$venv_dir/bin:$PATH"
unset PYTHONHOME
# Builds that pip starts (scripts/demo.sh, scripts/check_wheel.sh) run one compile job per core.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
