#!/usr/bin/env bash
# Runs a command on a virtual X display of its own, as `xvfb-run -a` does, but with the display
# number chosen by the X server itself (-displayfd). xvfb-run picks a number that looks free and
# then starts the server on it, so two runs starting at once can end up on the same number, one
# of them locked out of it. Prints nothing of its own; returns the command's status.
# Usage: on-display.sh [Xvfb arguments...] -- command [arguments...]
set -euo pipefail

server_args=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  server_args+=("$1")
  shift
done
if [ $# -lt 2 ]; then
  echo "usage: $0 [Xvfb arguments...] -- command [arguments...]" >&2
  exit 2
fi
shift

dir=$(mktemp -d -t on-display.XXXXXX)
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The server accepts every cookie of its file whatever display it is filed under; clients look
# theirs up under the display, which is known only once the server runs.
export XAUTHORITY=$dir/Xauthority
touch "$XAUTHORITY"
cookie=$(mcookie)
xauth -q add :65535 . "$cookie"
Xvfb -displayfd 3 -nolisten tcp "${server_args[@]}" -auth "$XAUTHORITY" 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb_pid=$!

# The server writes its number, then a newline, once it accepts connections.
for _ in $(seq 600); do
  [ "$(wc -l <"$dir/display")" -ge 1 ] && break
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "Xvfb did not start: $(cat "$dir/xvfb.log")" >&2
    exit 1
  fi
  sleep 0.1
done
[ "$(wc -l <"$dir/display")" -ge 1 ] || { echo "Xvfb gave no display within 60 s" >&2; exit 1; }
export DISPLAY=:$(head -n 1 "$dir/display")
xauth -q add "$DISPLAY" . "$cookie"

status=0
"$@" || status=$?
exit "$status"
