#!/usr/bin/env bash
# Fails when code includes a header from a folder that its layer may not use, and when two
# files of a loop-free folder include each other (scripts/include-pairs.sh lists such pairs).
# The rules are the table in scripts/layers.txt; the README must show the same lines.
#
# Usage: scripts/check-layers.sh [root]     (root: the tree to check, this repository by default)
#
# An include names its folder as the first part of the path ("engine/ug_base.h"). Names
# without a folder are the including file's neighbours or outside headers; a first part
# that is no folder of the table (the VST3 SDK's "pluginterfaces/...") is outside code.
# Paths that climb with ".." are refused: they would slip past the table.
set -euo pipefail -o noglob
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "${1:-$here/..}" && pwd)
table="$root/scripts/layers.txt"
[ -f "$table" ] || { echo "check-layers: no table at $table" >&2; exit 2; }

declare -A allowed=()
table_lines=()
while IFS= read -r raw || [ -n "$raw" ]; do
    line=${raw%%#*}
    line=$(echo "$line" | tr -s ' \t' '  ' | sed 's/^ //; s/ $//')
    [ -z "$line" ] && continue
    if [[ ! $line =~ ^([A-Za-z0-9_.-]+):(.*)$ ]]; then
        echo "check-layers: $table: cannot read \"$raw\"" >&2
        exit 2
    fi
    folder=${BASH_REMATCH[1]}
    uses=$(echo "${BASH_REMATCH[2]}" | sed 's/^ //')
    allowed[$folder]=$uses
    table_lines+=("$folder: $uses")
done < "$table"

errors=0
fail() {
    echo "$1"
    errors=$((errors + 1))
}

for folder in "${!allowed[@]}"; do
    for used in ${allowed[$folder]}; do
        [ "$used" = "*" ] || [ "$used" = "-" ] || [ -n "${allowed[$used]+x}" ] ||
            fail "scripts/layers.txt: $folder names \"$used\", which is not in the table"
    done
done

# The files to check: tracked and new files of a repository, every file of a plain tree.
mapfile -t code < <(bash "$here/code-files.sh" "$root" 'c|cc|cpp|cxx|h|hh|hpp|inl')

for f in "${code[@]}"; do
    folder=${f%%/*}
    if [ "$folder" = "$f" ]; then
        fail "$f: code outside every folder of the layer table"
    elif [ -z "${allowed[$folder]+x}" ]; then
        fail "$f: folder $folder/ holds code but is not in scripts/layers.txt"
    elif [ "${allowed[$folder]}" = "-" ]; then
        fail "$f: folder $folder/ holds no code (scripts/layers.txt)"
    fi
done

if [ ${#code[@]} -gt 0 ]; then
    while IFS= read -r hit; do
        f=${hit%%:*}
        rest=${hit#*:}
        lineno=${rest%%:*}
        text=${rest#*:}
        folder=${f%%/*}
        uses=${allowed[$folder]-}
        [ "$uses" = "*" ] && continue
        [[ $text =~ include[[:space:]]*[\"\<]([^\"\>]+)[\"\>] ]] || continue
        path=${BASH_REMATCH[1]}
        if [[ $path == ../* || $path == */../* || $path == ./* ]]; then
            fail "$f:$lineno: \"$path\" climbs out of its folder; include it as <folder>/<file>"
            continue
        fi
        first=${path%%/*}
        [ "$first" = "$path" ] && continue
        [ -n "${allowed[$first]+x}" ] || continue
        [ "$first" = "$folder" ] && continue
        [[ " $uses " == *" $first "* ]] && continue
        fail "$f:$lineno: $folder/ may not include $path ($folder/ may include: ${uses:-nothing else})"
    done < <(cd "$root" && grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' -- "${code[@]}" || true)
fi

# Namespaces: a file of a folder in scripts/namespaces.txt opens only that folder's namespaces
# and keeps everything else out of the global namespace. Comments, strings and preprocessor
# lines are set aside first; braces then tell namespace scopes from class and function bodies.
nstable="$root/scripts/namespaces.txt"
if [ -f "$nstable" ] && [ ${#code[@]} -gt 0 ]; then
    declare -A spaces=()
    while IFS= read -r raw || [ -n "$raw" ]; do
        line=${raw%%#*}
        line=$(echo "$line" | tr -s ' \t' '  ' | sed 's/^ //; s/ $//')
        [ -z "$line" ] && continue
        if [[ ! $line =~ ^([A-Za-z0-9_.-]+):\ *([A-Za-z_][A-Za-z0-9_:]*( [A-Za-z_][A-Za-z0-9_:]*)*)$ ]]; then
            echo "check-layers: $nstable: cannot read \"$raw\"" >&2
            exit 2
        fi
        [ -n "${allowed[${BASH_REMATCH[1]}]+x}" ] ||
            fail "scripts/namespaces.txt: folder ${BASH_REMATCH[1]} is not in scripts/layers.txt"
        spaces[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]}
    done < "$nstable"
    held=()
    for f in "${code[@]}"; do
        folder=${f%%/*}
        [[ $f == *.c ]] && continue
        [ -n "${spaces[$folder]+x}" ] && held+=("$f")
    done
    if [ ${#held[@]} -gt 0 ]; then
        pairs=""
        for folder in "${!spaces[@]}"; do pairs+="$folder=${spaces[$folder]};"; done
        while IFS= read -r problem; do
            fail "$problem"
        done < <(cd "$root" && awk -v pairs="$pairs" -f "$here/namespaces.awk" -- "${held[@]}")
    fi
fi

# Folders without include loops: there a pair of files that include each other is a loop to
# break with an interface (gui/: the view tree meets its children only as IViewChild). The
# pairs left in engine/, platform/ and plugin/ are pieces that belong together.
loop_free="os foundation sdk parameters modules gui tools"
while IFS= read -r pair; do
    fail "${pair%%:*} include each other (${pair#*: }); ${pair%%/*}/ holds no include loops"
done < <(bash "$here/include-pairs.sh" "$root" $loop_free)

# The README shows the table between two markers; it must not drift from the file.
readme="$root/README.md"
if [ -f "$readme" ]; then
    shown=$(awk '/<!-- layers:end -->/ { inside = 0 } inside && !/^```/ && NF { print } /<!-- layers:begin -->/ { inside = 1 }' "$readme" |
        tr -s ' \t' '  ' | sed 's/^ //; s/ $//')
    wanted=$(printf '%s\n' "${table_lines[@]}" | sed 's/ $//')
    [ "$shown" = "$wanted" ] ||
        fail "README.md: the layer table between <!-- layers:begin --> and <!-- layers:end --> differs from scripts/layers.txt"
fi

if [ "$errors" -gt 0 ]; then
    echo "check-layers: $errors problem(s); the table is scripts/layers.txt" >&2
    exit 1
fi
echo "check-layers: ${#code[@]} files keep the layer table"
