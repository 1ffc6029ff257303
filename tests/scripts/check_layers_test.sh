#!/usr/bin/env bash
# scripts/check-layers.sh against small trees that use the real table: each case adds one
# file to a tree that keeps the table, and the check must pass or fail (naming the file).
set -euo pipefail -o noglob
here=$(cd "$(dirname "$0")/../.." && pwd)
check="$here/scripts/check-layers.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name | exit status wanted | file added | its text ("\n" for new lines; "" adds nothing)
cases=(
    "clean tree|0||"
    "engine includes parameters|1|engine/Bad.cpp|#include \"parameters/DspPatchManager.h\""
    "os includes foundation|1|os/Bad.h|#include \"foundation/StringHelpers.h\""
    "sdk includes engine in angle brackets|1|sdk/Bad.h|#  include <engine/ug_base.h>"
    "gui includes plugin|1|gui/Bad.cpp|#include \"plugin/KxProcessor.h\""
    "a path climbing with ..|1|engine/sub/Bad.cpp|#include \"../../parameters/x.h\""
    "code in the resource folder|1|demo/Bad.cpp|int x;"
    "code in a folder missing from the table|1|newlayer/Bad.cpp|#include \"os/FileSystem.h\""
    "README table out of date|1|README.md|<!-- layers:begin -->\nos:\n<!-- layers:end -->"
    "tests include anything|0|tests/Good.cpp|#include \"plugin/KxProcessor.h\"\n#include \"support/Rig.h\""
    "plugin includes every layer below|0|plugin/Good.cpp|#include \"modules/a.h\"\n#include \"platform/b.h\"\n#include \"gui/c.h\""
    "platform includes gui|0|platform/Good.cpp|#include \"gui/Presenter.h\""
    "neighbours, outside headers, comments|0|engine/Good.cpp|#include \"ug_base.h\"\n#include \"pluginterfaces/base/funknown.h\"\n#include <vector>\n// #include \"plugin/x.h\""
    "resources in the resource folder|0|demo/dsp.kx.xml|<Document/>"
    "os code in the global namespace|1|os/Bad.cpp|#include <vector>\nstd::vector<int> values;"
    "os opens another layer's namespace|1|os/Bad.h|namespace kx::foundation {\nint x;\n}"
    "an anonymous namespace at global scope|1|os/Bad.cpp|namespace {\nint x;\n}"
    "forward declarations of other layers' names|0|os/Good.h|class A;\ntypedef struct _c c_t;\nnamespace kx::engine {\nstruct B;\nclass C;\n}\nnamespace kx::os {\nvoid f(A*, kx::engine::B*);\n}"
    "a typedef that defines a type at global scope|1|os/Bad.h|typedef struct { int x; } pair_t;"
    "a typedef of another name at global scope|1|os/Bad.h|typedef int count_t;"
    "os code in its namespace|0|os/Good.cpp|// int x;\n#define X(a) int a\nnamespace kx::os {\nnamespace detail { struct A { void f() {} }; }\nnamespace {\nconst char* s = \"} {\";\nconst char c = '}';\n}\n} // namespace kx::os\n/* } int y; */\nextern \"C\" int entry();\nextern \"C\" {\nint other();\n}"
    "a program's main at global scope|0|tools/x/main.cpp|namespace kx::host {\nint run(int argc, char** argv);\n}\nint main(int argc, char** argv)\n{\n    return kx::host::run(argc, argv);\n}"
    "the SDK's interface ids at global scope|0|os/Good.cpp|DEF_CLASS_IID(Steinberg::IPlugView)\nDEF_CLASS_IID(Steinberg::Linux::IRunLoop)\nnamespace kx::os {\nint x;\n}"
    "the SDK's interface ids in its namespace|1|os/Bad.cpp|namespace Steinberg {\nDEF_CLASS_IID(IPlugView)\n}"
    "code after an interface id at global scope|1|os/Bad.cpp|DEF_CLASS_IID(Steinberg::IPlugView)\nint x;"
    "gui files that include each other|1|gui/Child.cpp|#include \"gui/Base.h\""
    "gui neighbours that include each other|1|gui/Child.h|#include \"Base.h\""
    "engine files may include each other|0|engine/B.cpp|#include \"engine/A.h\""
)

make_tree() {
    local tree=$1
    mkdir -p "$tree/scripts" "$tree/os" "$tree/foundation" "$tree/engine" "$tree/parameters" "$tree/gui" "$tree/demo"
    cp "$here/scripts/layers.txt" "$here/scripts/namespaces.txt" "$tree/scripts/"
    printf '#include "os/FileSystem.h"\n' > "$tree/foundation/A.cpp"
    printf '#include "sdk/mp_api.h"\n#include "foundation/A.h"\n#include "os/RunLoop.h"\n' > "$tree/engine/A.cpp"
    printf '#include "engine/A.h"\n' > "$tree/parameters/A.cpp"
    printf '#include "engine/B.h"\n' > "$tree/engine/A.h"
    # A header and its own source are one file: Base includes Base, and Child.
    printf '#pragma once\n' | tee "$tree/gui/Base.h" > "$tree/gui/Child.h"
    printf '#include "gui/Base.h"\n#include "gui/Child.h"\n' > "$tree/gui/Base.cpp"
}

failures=0
n=0
for row in "${cases[@]}"; do
    IFS='|' read -r name want file text <<< "$row"
    tree="$work/tree$((++n))"
    make_tree "$tree"
    if [ -n "$file" ]; then
        mkdir -p "$(dirname "$tree/$file")"
        printf '%b\n' "$text" > "$tree/$file"
    fi
    set +e
    out=$(bash "$check" "$tree" 2>&1)
    got=$?
    set -e
    if [ "$got" -ne "$want" ]; then
        echo "FAIL $name: exit $got, wanted $want"
        echo "$out" | sed 's/^/    /'
        failures=$((failures + 1))
    elif [ "$want" -ne 0 ] && [[ $out != *"$file"* ]]; then
        echo "FAIL $name: the report does not name $file"
        echo "$out" | sed 's/^/    /'
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
done
exit $((failures > 0))
