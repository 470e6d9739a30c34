#!/bin/sh
# Runs a figure of the real program (the start-up one by default, or QM_BENCH=capture_bench) on
# a virtual X display with a private session bus and an unlocked keyring, in a throw-away HOME.
#   bench/startup/run.sh [BUILD_DIR] [benchmark options]
set -eu
dir=${1:-build}
[ $# -gt 0 ] && shift
bench=$(cd "$dir" && pwd)/bench/startup/${QM_BENCH:-startup_bench}
home=$(mktemp -d)
trap 'rm -rf "$home" 2>/dev/null' EXIT
export HOME="$home"
unset DBUS_SESSION_BUS_ADDRESS
xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- sh -c \
  'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    gdbus wait --session --timeout 30 org.freedesktop.secrets >/dev/null 2>&1; "$@"' \
  sh "$bench" "$@"
