#!/bin/sh
# Runs a test program in a private D-Bus session with an unlocked keyring and no display, so
# that a keyring the test locks cannot be unlocked by a prompt: the case of a desktop keyring
# that stays locked. A throw-away HOME keeps everything of the user's out of reach.
set -u
home=$(mktemp -d)
trap 'rm -rf "$home" 2>/dev/null' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
export XDG_CACHE_HOME="$home/.cache"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
dbus-run-session -- sh -c \
  'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    gdbus wait --session --timeout 30 org.freedesktop.secrets >/dev/null 2>&1; "$@"' sh "$@"
