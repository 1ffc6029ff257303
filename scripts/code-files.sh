#!/usr/bin/env bash
# Prints the code files of a tree, one path a line relative to it, sorted: the tracked and new
# files of a repository, every file of a plain tree (its build folders aside). Shared by the
# layer check and scripts/include-pairs.sh.
#
# Usage: scripts/code-files.sh root extensions    (extensions: an ERE, e.g. 'cpp|h')
set -euo pipefail -o noglob
export LC_ALL=C

root=$1
extensions=$2
if [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" = "$root" ]; then
    git -C "$root" ls-files --cached --others --exclude-standard
else
    (cd "$root" && find . \( -path './build' -o -path './build-*' -o -path './.*' \) -prune -o -type f -print | sed 's#^\./##')
fi | grep -E "\.($extensions)\$" | sort | while IFS= read -r f; do
    [ -f "$root/$f" ] && printf '%s\n' "$f"
done
exit 0
