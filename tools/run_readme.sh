#!/usr/bin/env bash
# Runs every `sh` block of the README, in order, then those of the files in
# docs/, in the fixed order below, from the top of the source tree, as a
# user would copy them: so that each command they show works as written.
# Blocks that show a command to adapt (a path of your own) are `text`
# blocks and are not run. MEKTARN_QUICK shortens the fuzz runs and the
# benchmark, which are long by design.
# Usage: tools/run_readme.sh [--print] [FILE...]
#   --print  writes the script the blocks make instead of running it
#   FILE...  runs the blocks of these files only, in the order given
set -euo pipefail
cd "$(dirname "$0")/.."

# The order the commands run in: the README's, then the docs' in the order
# the README lists them. Every file of docs/ is named here, so that a block
# added to one is never left out.
docs=(docs/running.md docs/damaged-dumps.md docs/mektarn-pack.md docs/d88info.md
      docs/d88conv.md docs/real-machine.md docs/installing.md docs/web.md
      docs/formats.md docs/messages.md docs/reliability.md docs/performance.md
      docs/source-layout.md)

print=0
if [ "${1:-}" = --print ]; then
  print=1
  shift
fi
if [ $# -gt 0 ]; then
  files=("$@")
else
  files=(README.md "${docs[@]}")
  for file in docs/*.md; do
    case " ${docs[*]} " in
      *" $file "*) ;;
      *) echo "run_readme: $file is not in the list of tools/run_readme.sh" >&2; exit 1 ;;
    esac
  done
fi

script=
for file in "${files[@]}"; do
  [ -f "$file" ] || { echo "run_readme: $file: no such file" >&2; exit 1; }
  block=$(awk '/^```sh$/ { on = 1; next } /^```/ { on = 0 } on' "$file")
  [ -z "$block" ] || script+=$block$'\n'
done
[ -n "$script" ] || { echo "run_readme: no sh block in ${files[*]}" >&2; exit 1; }
if [ "$print" = 1 ]; then
  printf '%s' "$script"
  exit 0
fi
export MEKTARN_QUICK=1
printf '%s' "$script" | bash -euxo pipefail
