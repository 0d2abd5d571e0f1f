#!/usr/bin/env bash
# Runs the module's pytest files under Debian's interpreter, against the
# staged package ($VOCODER_PYTHON_STAGE) only.
#
#   run_pytest.sh MODULE[,MODULE...] -- FILE... [pytest arguments]
#
# Ends with 77 (CTest's skip) when one of the Python modules is missing.
# Nothing is written into the source tree: no bytecode, no pytest cache.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
python=/usr/bin/python3
IFS=, read -r -a needed <<<"$1"
shift
[[ $1 == -- ]] && shift
for module in "${needed[@]}"; do
    if ! "$python" -c "import $module" >/dev/null 2>&1; then
        echo "run_pytest: $python has no module $module; skipped"
        exit 77
    fi
done
files=()
while [[ $# -gt 0 && $1 == *.py ]]; do
    files+=("$here/$1")
    shift
done
export PYTHONPATH=$VOCODER_PYTHON_STAGE
export PYTHONDONTWRITEBYTECODE=1 PYTHONNOUSERSITE=1
cd "$here"
exec "$python" -m pytest -q -p no:cacheprovider "${files[@]}" "$@"
