# Reports the C++ files whose namespaces do not match their folder (see scripts/check-layers.sh).
#   awk -v pairs="folder=ns other::ns;folder2=ns2;" -f namespaces.awk FILE...
# Prints one line "file:line: problem" per fault: a namespace the folder may not open, or a
# declaration at global scope. Allowed besides: extern "C" declarations and blocks at global
# scope, main(), the VST3 SDK's DEF_CLASS_IID, and forward declarations ("class X;", or a C
# library's "typedef struct _x x_t;") of names from elsewhere, at global scope or in another
# layer's namespace.
#
# Each line is first cleaned: comments and preprocessor lines dropped, the insides of string
# and character literals emptied (so extern "C" reads extern ""). The cleaned text is then read
# one character at a time; a stack of braces tells namespace scopes from every other body.

BEGIN {
    n = split(pairs, list, ";")
    for (i = 1; i <= n; i++) {
        if (list[i] == "") continue
        eq = index(list[i], "=")
        spaces[substr(list[i], 1, eq - 1)] = substr(list[i], eq + 1)
    }
}

FNR == 1 {
    if (started) finish()
    started = 1
    file = FILENAME
    folder = file; sub(/\/.*/, "", folder)
    mine = spaces[folder]
    own = mine; sub(/ .*/, "", own)
    depth = 0; kind[0] = "ns"; name[0] = ""; foreign[0] = 0
    head = ""; headline = 0; globalfault = 0
    incomment = 0; inraw = 0; incont = 0
}

{
    text = clean($0)
    for (i = 1; i <= length(text); i++) {
        c = substr(text, i, 1)
        if (c == "{") open_brace()
        else if (c == "}") close_brace()
        else if (c == ";") end_statement()
        else if (kind[depth] == "ns") {
            if (c ~ /[ \t]/) { if (head != "" && head !~ / $/) head = head " " }
            else { if (head == "") headline = FNR; head = head c }
        }
    }
    if (kind[depth] == "ns" && head != "" && head !~ / $/) head = head " "
}

END { if (started) finish() }

function trim(s) { sub(/^ +/, "", s); sub(/ +$/, "", s); return s }

function allowed(full,    k, m, parts) {
    m = split(mine, parts, " ")
    for (k = 1; k <= m; k++)
        if (full == parts[k] || index(full, parts[k] "::") == 1) return 1
    return 0
}

function open_brace(    h, nsname, full) {
    if (kind[depth] != "ns") { kind[++depth] = "other"; return }
    h = sdk_macros(trim(head))
    head = ""
    if (h ~ /^(inline )?namespace( [A-Za-z_][A-Za-z0-9_:]*)?$/) {
        nsname = h; sub(/^(inline )?namespace ?/, "", nsname)
        full = nsname == "" ? name[depth] : (name[depth] == "" ? nsname : name[depth] "::" nsname)
        if (full == "")
            print file ":" FNR ": opens an anonymous namespace at global scope; code in " folder "/ lives in " own
        kind[++depth] = "ns"
        name[depth] = full
        foreign[depth] = full != "" && !allowed(full)
        openedat[depth] = FNR
        return
    }
    if (h ~ /^extern ""/) { kind[++depth] = "extern"; return }
    if (depth == 0 && h ~ /^int main ?\(/) { kind[++depth] = "other"; return }
    if (depth == 0) global_fault()
    if (foreign[depth]) foreign_fault()
    kind[++depth] = "other"
}

function close_brace() {
    if (kind[depth] == "ns") sdk_macros(trim(head))
    if (depth > 0) depth--
    if (kind[depth] == "ns") head = ""
}

function end_statement(    h) {
    if (kind[depth] != "ns") return
    h = sdk_macros(trim(head))
    head = ""
    if (h == "" || h ~ /^(class|struct) [A-Za-z_][A-Za-z0-9_]*$/) return
    if (h ~ /^typedef (struct|union) [A-Za-z_][A-Za-z0-9_]* [A-Za-z_][A-Za-z0-9_]*$/) return
    if (depth == 0 && h !~ /^extern ""/) global_fault()
    if (foreign[depth]) foreign_fault()
}

function foreign_fault() {
    if (foreign[depth] == 2) return
    foreign[depth] = 2
    print file ":" openedat[depth] ": opens namespace " name[depth] " for more than forward declarations; code in " \
        folder "/ lives in " own
}

function global_fault() {
    if (globalfault) return
    globalfault = 1
    print file ":" headline ": declares code at global scope; code in " folder "/ lives in namespace " own
}

function finish(    h) {
    h = sdk_macros(trim(head))
    if (depth == 0 && h != "" && h !~ /^extern ""/) global_fault()
}

# The head without the VST3 SDK's interface id definitions at its start
# ("DEF_CLASS_IID(Steinberg::IPlugView)": no semicolon, and at global scope, since they define
# the SDK's own names). Anywhere else than global scope or the file's own namespace they count
# as code in a foreign namespace.
function sdk_macros(h) {
    while (match(h, /^DEF_CLASS_IID ?\( ?[A-Za-z_][A-Za-z0-9_:]* ?\) ?/)) {
        if (foreign[depth]) foreign_fault()
        h = substr(h, RLENGTH + 1)
    }
    return h
}

# The line without comments, preprocessor lines and the insides of literals.
function clean(line,    out, j, ch, nx, q, close_at) {
    if (incont) { incont = line ~ /\\$/; return "" }
    if (!incomment && !inraw && line ~ /^[ \t]*#/) { incont = line ~ /\\$/; return "" }
    out = ""
    j = 1
    if (inraw) {
        close_at = index(line, ")" rawdelim "\"")
        if (close_at == 0) return ""
        inraw = 0
        out = "\""
        j = close_at + length(rawdelim) + 2
    }
    while (j <= length(line)) {
        ch = substr(line, j, 1)
        nx = substr(line, j + 1, 1)
        if (incomment) {
            if (ch == "*" && nx == "/") { incomment = 0; j += 2; out = out " "; continue }
            j++; continue
        }
        if (ch == "/" && nx == "/") break
        if (ch == "/" && nx == "*") { incomment = 1; j += 2; continue }
        if (ch == "\"" && substr(line, j - 1, 1) == "R" &&
            (substr(line, j - 2, 1) !~ /[A-Za-z0-9_]/ || substr(line, 1, j - 1) ~ /(^|[^A-Za-z0-9_])(u8|[uUL])R$/)) {
            q = index(substr(line, j + 1), "(")
            rawdelim = substr(line, j + 1, q - 1)
            close_at = index(substr(line, j + q + 1), ")" rawdelim "\"")
            out = out "\"\""
            if (close_at == 0) { inraw = 1; return out }
            j = j + q + close_at + length(rawdelim) + 2
            continue
        }
        # A quote after a digit separates digits (1'000); any other opens a literal.
        if (ch == "\"" || (ch == "'" && substr(line, j - 1, 1) !~ /[0-9A-Fa-f]/)) {
            q = ch
            out = out q
            j++
            while (j <= length(line)) {
                ch = substr(line, j, 1)
                if (ch == "\\") { j += 2; continue }
                if (ch == q) break
                j++
            }
            out = out q
            j++
            continue
        }
        out = out ch
        j++
    }
    return out
}
