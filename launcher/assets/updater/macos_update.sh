#!/bin/sh
# Replaces the launcher's application bundle with the one in a staged disk image once the
# running launcher has ended.
# Called as: macos_update.sh DISK_IMAGE TARGET_APP LAUNCHER_PID MARKER
set -u
PATH=${PATH:-/usr/bin:/bin:/usr/sbin:/sbin}
export PATH

payload=${1:-}
target=${2:-}
pid=${3:-}
marker=${4:-}
mount_point=

# A marker left behind would hand over again at every start, so it goes whatever happens.
finish() {
    status=$?
    [ -n "$marker" ] && rm -f -- "$marker"
    [ -n "${fresh:-}" ] && rm -rf -- "$fresh"
    if [ -n "$mount_point" ]; then
        hdiutil detach "$mount_point" -quiet >/dev/null 2>&1
        rmdir "$mount_point" 2>/dev/null
    fi
    exit "$status"
}
trap finish EXIT
trap 'exit 1' HUP INT TERM

if [ -z "$payload" ] || [ -z "$target" ] || [ -z "$pid" ] || [ -z "$marker" ]; then
    echo "usage: $0 DISK_IMAGE TARGET_APP LAUNCHER_PID MARKER" >&2
    exit 2
fi
case $pid in
    *[!0-9]*) echo "launcher pid is not a number: $pid" >&2; exit 2 ;;
esac
case $target in
    *.app) ;;
    *) echo "target is not an application bundle: $target" >&2; exit 2 ;;
esac

waited=0
while kill -0 "$pid" 2>/dev/null; do
    if [ "$waited" -ge 3000 ]; then
        echo "launcher $pid did not exit; update abandoned" >&2
        exit 1
    fi
    sleep 0.2
    waited=$((waited + 1))
done

[ -f "$payload" ] && [ ! -L "$payload" ] || { echo "staged disk image is missing" >&2; exit 1; }

mount_point=$(mktemp -d "${TMPDIR:-/tmp}/zaruvavivediz-update.XXXXXX") || exit 1
hdiutil attach "$payload" -nobrowse -readonly -quiet -mountpoint "$mount_point" || exit 1
bundle=$(find "$mount_point" -maxdepth 1 -name '*.app' -type d | head -n 1)
[ -n "$bundle" ] || { echo "no application bundle in the disk image" >&2; exit 1; }

# Copied beside the target first, then swapped in, so a failed copy leaves the old bundle.
fresh="$(dirname -- "$target")/.$(basename -- "$target").update.$$"
ditto "$bundle" "$fresh" || exit 1
old="$fresh.old"
mv -- "$target" "$old" || exit 1
if ! mv -- "$fresh" "$target"; then
    mv -- "$old" "$target"
    exit 1
fi
fresh=
rm -rf -- "$old"

rm -f -- "$marker"
open -n "$target" >/dev/null 2>&1 &
exit 0
