#!/bin/sh
# Runs a command as a desktop session of its own: a private network namespace
# (the single-instance name lives there, so an agent running elsewhere on the
# machine is never reached), a private D-Bus session bus with an unlocked
# GNOME Keyring, and a throw-away home. Keeps DISPLAY.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
ns=""
if unshare --net true 2>/dev/null; then ns="unshare --net"; fi
$ns env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
sh -c '
  ip link set lo up 2>/dev/null || true
  exec dbus-run-session -- sh -c "
    printf %s velmora-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    for _ in \$(seq 100); do
      dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
        string:org.freedesktop.secrets 2>/dev/null | grep -q \"boolean true\" && break
      sleep 0.05
    done
    exec \"\$@\"" sh "$@"' sh "$@"
