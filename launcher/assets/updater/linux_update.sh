#!/bin/sh
# Replaces the launcher with a staged build once the running launcher has ended.
# Called as: linux_update.sh PAYLOAD TARGET LAUNCHER_PID MARKER
set -u
# Started with the launcher's environment, which may carry no search path.
PATH=${PATH:-/usr/bin:/bin}
export PATH

payload=${1:-}
target=${2:-}
pid=${3:-}
marker=${4:-}

# A marker left behind would hand over again at every start, so it goes whatever happens.
finish() {
    status=$?
    [ -n "$marker" ] && rm -f -- "$marker"
    [ -n "${staging_copy:-}" ] && rm -f -- "$staging_copy"
    exit "$status"
}
trap finish EXIT
trap 'exit 1' HUP INT TERM

if [ -z "$payload" ] || [ -z "$target" ] || [ -z "$pid" ] || [ -z "$marker" ]; then
    echo "usage: $0 PAYLOAD TARGET LAUNCHER_PID MARKER" >&2
    exit 2
fi
case $pid in
    *[!0-9]*) echo "launcher pid is not a number: $pid" >&2; exit 2 ;;
esac

launcher_running() {
    kill -0 "$pid" 2>/dev/null || return 1
    # An ended launcher its parent has not reaped yet still answers kill.
    if [ -r "/proc/$pid/stat" ]; then
        state=$(sed 's/^.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f1)
        [ "$state" = "Z" ] && return 1
    fi
    return 0
}

# Ten minutes at most; a launcher that never ends leaves the installation as it is.
waited=0
while launcher_running; do
    if [ "$waited" -ge 3000 ]; then
        echo "launcher $pid did not exit; update abandoned" >&2
        exit 1
    fi
    sleep 0.2
    waited=$((waited + 1))
done

if [ ! -f "$payload" ] || [ -L "$payload" ]; then
    echo "staged payload is missing: $payload" >&2
    exit 1
fi

# Copied beside the target first, so the rename over it is one step on the same file system.
target_dir=$(dirname -- "$target")
staging_copy="$target_dir/.$(basename -- "$target").update.$$"
cp -- "$payload" "$staging_copy" || exit 1
chmod 0755 "$staging_copy" || exit 1
mv -f -- "$staging_copy" "$target" || exit 1
staging_copy=

rm -f -- "$marker"
# The new launcher starts on its own, detached from this script.
nohup "$target" >/dev/null 2>&1 &
exit 0
