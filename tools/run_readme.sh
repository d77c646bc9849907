#!/usr/bin/env bash
# Runs every `sh` block of the README, in order, from the top of the source
# tree, as a user would copy them: so that each command it shows works as
# written. Blocks that show a command to adapt (a path of your own) are
# `text` blocks and are not run. MEKTARN_QUICK shortens the fuzz runs and the
# benchmark, which are long by design.
# Usage: tools/run_readme.sh [README]
set -euo pipefail
cd "$(dirname "$0")/.."
readme=${1:-README.md}
script=$(awk '/^```sh$/ { on = 1; next } /^```/ { on = 0 } on' "$readme")
[ -n "$script" ] || { echo "run_readme: no sh block in $readme" >&2; exit 1; }
export MEKTARN_QUICK=1
printf '%s\n' "$script" | bash -euxo pipefail
