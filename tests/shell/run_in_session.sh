#!/bin/sh
# Runs a test program under a virtual X display and a private D-Bus session whose keyring is
# unlocked, with a throw-away HOME so that nothing of the user's is read or written. The test
# starts only once the unlocked keyring owns its bus name: asked for earlier, the bus would start
# a second, locked one, whose password prompt no one answers.
set -u
home=$(mktemp -d)
trap 'rm -rf "$home" 2>/dev/null' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
export XDG_CACHE_HOME="$home/.cache"
unset DBUS_SESSION_BUS_ADDRESS
xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- sh -c \
  'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    gdbus wait --session --timeout 30 org.freedesktop.secrets >/dev/null 2>&1; "$@"' sh "$@"
