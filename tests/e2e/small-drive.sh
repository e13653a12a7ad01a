#!/bin/bash
# Test fixture: mounts (or removes) a 1 MiB tmpfs and maps it as drive Q: of the Wine prefix in
# use, for the disk-full test. Needs root; without it, or without a prefix, it does nothing and
# the test reports itself skipped. As root, a drive it cannot mount fails the fixture.
set -u
action=$1 mount_point=$2
link="${WINEPREFIX:-}/dosdevices/q:"
[ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX/dosdevices" ] || exit 0
case "$action" in
  mount)
    [ "$(id -u)" = 0 ] || exit 0
    mkdir -p "$mount_point"
    mountpoint -q "$mount_point" || mount -t tmpfs -o size=1m tmpfs "$mount_point" || exit 1
    ln -sfn "$mount_point" "$link" ;;
  unmount)
    [ -L "$link" ] && [ "$(readlink "$link")" = "$mount_point" ] && rm -f "$link"
    if mountpoint -q "$mount_point"; then umount "$mount_point"; fi ;;
esac
exit 0
