#!/usr/bin/env bash
# Runs a command with DISPLAY on a private X server: Xvfb on a display number it picks itself
# (-displayfd), 1280x1024, stopped when the command ends. The command's exit status.
#   bash scripts/with-xvfb.sh build/asan/tools/kestrix-host/kestrix-host soak ... --x11
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: with-xvfb.sh COMMAND [ARGS...]" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "with-xvfb.sh: Xvfb is not installed (scripts/setup.sh installs it)" >&2; exit 2; }
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" </dev/null >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -f "$fifo"' EXIT
number=""
read -r -t 30 number <"$fifo" || true
[ -n "$number" ] || { echo "with-xvfb.sh: Xvfb named no display" >&2; exit 2; }
DISPLAY=":$number" "$@"
