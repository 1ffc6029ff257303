#!/usr/bin/env bash
# Lists the pairs of files that include each other, one pair a line:
#
#   engine/UPlug engine/ug_base: engine/UPlug.cpp:8 -> engine/ug_base.h; engine/ug_base.h:31 -> engine/UPlug.h
#
# A header and its source are one file here (engine/ug_base stands for ug_base.h and
# ug_base.cpp): a loop between two such files is a loop between their parts, even when each
# part includes only one way. Only includes of files of the tree count; an include without a
# folder ("ug_base.h") names a neighbour. Each pair shows one include each way.
#
# Usage: scripts/include-pairs.sh [root [folder...]]
#   root     the tree to look at (this repository by default)
#   folder   only pairs whose two files both lie in one of these folders
set -euo pipefail -o noglob
export LC_ALL=C

root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
[ $# -gt 0 ] && shift
folders="$*"

here=$(cd "$(dirname "$0")" && pwd)
mapfile -t code < <(bash "$here/code-files.sh" "$root" 'c|cc|cpp|cxx|h|hh|hpp|inl|inc')
[ ${#code[@]} -gt 0 ] || exit 0

{
    printf '%s\n' "${code[@]}"
    echo '--'
    cd "$root" && grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^">]+[">]' -- "${code[@]}" || true
} | awk -v folders="$folders" '
    function unit(path) { sub(/\.[A-Za-z]+$/, "", path); return path }
    function dir(path) { return path ~ /\// ? substr(path, 1, match(path, /\/[^\/]*$/) - 1) : "" }
    function inFolders(path,    n, i, f) {
        if (folders == "")
            return 1
        n = split(folders, f, " ")
        for (i = 1; i <= n; ++i)
            if (index(path, f[i] "/") == 1)
                return 1
        return 0
    }
    listing && $0 == "--" { listing = 0; next }
    NR == 1 { listing = 1 }
    listing { known[$0] = 1; next }
    {
        # file:line:text; the path is the text between the quotes or angle brackets.
        file = $0; sub(/:.*/, "", file)
        rest = substr($0, length(file) + 2)
        line = rest; sub(/:.*/, "", line)
        text = substr(rest, length(line) + 2)
        sub(/^[^"<]*["<]/, "", text); sub(/[">].*$/, "", text)
        target = ""
        if (text in known)
            target = text
        else if (dir(file) != "" && (dir(file) "/" text) in known)
            target = dir(file) "/" text
        if (target == "" || unit(target) == unit(file))
            next
        key = unit(file) SUBSEP unit(target)
        if (!(key in edge))
            edge[key] = file ":" line " -> " target
    }
    END {
        for (key in edge) {
            split(key, ends, SUBSEP)
            back = ends[2] SUBSEP ends[1]
            if (ends[1] < ends[2] && (back in edge) && inFolders(ends[1]) && inFolders(ends[2]))
                print ends[1] " " ends[2] ": " edge[key] "; " edge[back]
        }
    }
' | sort
