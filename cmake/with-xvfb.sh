#!/bin/sh
# Runs a command on a private Xvfb display: with-xvfb.sh <command> [arguments...]
# Xvfb picks a free display number itself and writes it to a file (-displayfd), so any number of
# these may start at once; the server stops when the command ends. The command's exit status is
# passed on.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
# Under the sanitizer builds, what Qt and the X, input and font libraries report of
# themselves is suppressed (see the xvfb-*.supp files); everything else still fails the test.
# The leak checker's tracer now and then crashed (signal 11 just above a null address) in these
# programs only, which load the GL driver with dlopen and run its threads; not following the
# threads' dynamically allocated TLS (intercept_tls_get_addr=0) keeps it from walking there. Our
# own code keeps nothing in such TLS; every other root is still scanned.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}suppressions=$here/xvfb-asan.supp:intercept_tls_get_addr=0"
export LSAN_OPTIONS="${LSAN_OPTIONS:-}${LSAN_OPTIONS:+:}suppressions=$here/xvfb-lsan.supp"
export TSAN_OPTIONS="${TSAN_OPTIONS:-}${TSAN_OPTIONS:+:}suppressions=$here/xvfb-tsan.supp"
# No test talks to the session bus of whoever runs it. Without any bus address, libdbus, which Qt
# loads on X, starts its X11 autolaunch lookup and keeps what it read there until exit; an address
# that cannot be used ends that at once. A test that needs a bus starts its own and sets it.
export DBUS_SESSION_BUS_ADDRESS="disabled:"
dir=$(mktemp -d "${TMPDIR:-/tmp}/tidewell-xvfb.XXXXXX")
trap 'rm -rf "$dir"' EXIT
Xvfb -displayfd 3 -screen 0 1920x1280x24 -nolisten tcp -noreset 3>"$dir/display" >"$dir/log" 2>&1 &
server=$!
tries=0
while [ ! -s "$dir/display" ]; do
  if ! kill -0 "$server" 2>/dev/null || [ "$tries" -ge 200 ]; then
    echo "with-xvfb.sh: Xvfb did not start:" >&2
    cat "$dir/log" >&2
    kill "$server" 2>/dev/null || true
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.05
done
display=$(head -n 1 "$dir/display")
status=0
DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$@" || status=$?
kill "$server" 2>/dev/null || true
wait "$server" 2>/dev/null || true
exit "$status"
