#!/bin/sh
# Runs locked_keychain_test.mjs twice on one throw-away HOME, each time in a private D-Bus session
# without a display: first with the login keyring unlocked ("fill"), then with a new keyring
# daemon that loads the same keyring file and is never unlocked ("locked"), as after an automatic
# login or with a keyring password other than the login's.
# usage: run_locked_keychain.sh NODE QM_DISPATCH QM_MCP
set -u
node=$1
shift
home=$(mktemp -d)
trap 'rm -rf "$home" 2>/dev/null' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
export XDG_CACHE_HOME="$home/.cache"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
script="$(dirname "$0")/locked_keychain_test.mjs"
dbus-run-session -- sh -c \
  'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    gdbus wait --session --timeout 30 org.freedesktop.secrets >/dev/null 2>&1; "$@"' \
  sh "$node" "$script" fill "$home/data" "$@" || exit 1
dbus-run-session -- sh -c \
  'gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1
    gdbus wait --session --timeout 30 org.freedesktop.secrets >/dev/null 2>&1; "$@"' \
  sh "$node" "$script" locked "$home/data" "$@"
