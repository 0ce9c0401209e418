#!/bin/sh
# Runs a command on a private D-Bus session bus with an unlocked GNOME Keyring
# in a throw-away home, so tests use a real Secret Service and touch nothing else.
# No display: a keyring prompt must fail at once instead of waiting for a click.
set -eu
unset DISPLAY WAYLAND_DISPLAY
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
dbus-run-session -- sh -c '
  printf "%s" velmora-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  # Wait until the daemon owns the service name, or the bus would start a
  # second, locked one on the first call.
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
      string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true" && break
    sleep 0.05
  done
  VELMORA_SECRET_SERVICE=1 "$@"' sh "$@"
