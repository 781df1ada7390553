#!/usr/bin/env bash
# Installs a build into a temporary root (cmake --install with DESTDIR) and runs what was
# installed: the console tool on a small demo night, its man page, and the window program
# offscreen, which must find its language files in the installed data folder (it copies them
# into a fresh per-user folder at its first start) and, under Xvfb when xprop is at hand, set
# its window icon from the installed icon theme. Nothing of the build folder or of the system's
# data folders is in reach of the installed programs.
#   tests/packaging/install_check.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: install_check.sh BUILD_DIR}" && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "install_check: $*" >&2
    exit 1
}

root=$work/root
DESTDIR=$root cmake --install "$build" --prefix /usr >"$work/install.log" ||
    fail "cmake --install failed: $(cat "$work/install.log")"
usr=$root/usr
for file in bin/velunar bin/velunar-cli share/velunar/lng/en.lng share/velunar/lng/fr.lng \
    share/applications/velunar.desktop share/metainfo/org.example.velunar.metainfo.xml \
    share/icons/hicolor/scalable/apps/velunar.svg share/man/man1/velunar.1.gz \
    share/man/man1/velunar-cli.1.gz share/doc/velunar/copyright \
    share/doc/velunar/changelog.Debian.gz; do
    [[ -s $usr/$file ]] || fail "not installed: /usr/$file"
done
for size in 16 32 48 64 128 256; do
    [[ -s $usr/share/icons/hicolor/${size}x${size}/apps/velunar.png ]] ||
        fail "no ${size}x${size} icon"
done
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$usr/share/applications/velunar.desktop"
fi
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$usr/share/metainfo/org.example.velunar.metainfo.xml" >/dev/null ||
        fail "the metainfo does not validate"
fi
if command -v man >/dev/null; then
    for page in velunar velunar-cli; do
        text=$(MANWIDTH=80 man -l "$usr/share/man/man1/$page.1.gz" 2>&1) ||
            fail "man -l $page.1.gz failed"
        grep -q "$page" <<<"$text" || fail "man $page shows no page"
    done
fi

# The installed programs see a fresh home and none of the system's or the build's data.
home=$work/home
mkdir -p "$home/data" "$home/config" "$home/run" "$work/nodata"
chmod 700 "$home/run"
# An array, not a function: a program started in the background with it is the process whose
# id $! gives (env replaces itself with it), so it can be ended.
installed=(env -i PATH=/usr/bin:/bin HOME="$home" XDG_DATA_HOME="$home/data"
    XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run" XDG_DATA_DIRS="$work/nodata")

"${installed[@]}" "$usr/bin/velunar-cli" --version | grep -q "velunar-cli" || fail "velunar-cli --version"
"${installed[@]}" "$usr/bin/velunar-cli" demo-night "$work/night" --frames 6 --size 160x120 >/dev/null
frames=("$work"/night/*.jpg)
[[ ${#frames[@]} -eq 6 ]] || fail "demo-night wrote ${#frames[@]} frames, not 6"
"${installed[@]}" "$usr/bin/velunar-cli" stack --mode max -o "$work/trails.png" "${frames[@]}" \
    >"$work/stack.log" || fail "stack failed: $(cat "$work/stack.log")"
[[ -s $work/trails.png ]] || fail "stack wrote no result"
# The H.264 encoder is a module the tool loads at its first video, from the installed tree.
"${installed[@]}" "$usr/bin/velunar-cli" video --preset ultrafast -o "$work/night.mp4" "${frames[@]}" \
    >"$work/video.log" 2>&1 || fail "video failed: $(cat "$work/video.log")"
[[ -s $work/night.mp4 ]] || fail "video wrote no file"

# The window program: its first start copies the installed language files into the per-user
# folder (nothing else holds them: no "lng" folder beside the installed program).
[[ ! -e $usr/bin/lng ]] || fail "a lng folder beside the installed program hides the data folder"
lng=$home/data/vexa/Velunar/2-5-35
wait_for() {
    local i
    for ((i = 0; i < 200; ++i)); do
        if "$@"; then return 0; fi
        sleep 0.1
    done
    return 1
}
copied() { cmp -s "$usr/share/velunar/lng/fr.lng" "$lng/fr.lng" && cmp -s "$usr/share/velunar/lng/en.lng" "$lng/en.lng"; }
"${installed[@]}" QT_QPA_PLATFORM=offscreen "$usr/bin/velunar" >"$work/window.log" 2>&1 &
pids+=($!)
wait_for copied || fail "the window program did not install its language files: $(cat "$work/window.log")"
kill "${pids[-1]}" 2>/dev/null || true

# The window icon, read from the X server.
if command -v Xvfb >/dev/null && command -v xprop >/dev/null && command -v xwininfo >/dev/null; then
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
    pids+=($!)
    wait_for test -s "$work/display" || fail "Xvfb did not start"
    display=:$(cat "$work/display")
    "${installed[@]}" DISPLAY="$display" "$usr/bin/velunar" >"$work/window-x.log" 2>&1 &
    pids+=($!)
    window() { xwininfo -display "$display" -root -tree | awk '/"Velunar - /{print $1; exit}'; }
    shown() { [[ -n $(window) ]]; }
    wait_for shown || fail "no Velunar window: $(cat "$work/window-x.log")"
    icon=$(xprop -display "$display" -id "$(window)" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' || true)
    grep -q "Icon (48 x 48)" <<<"$icon" || fail "the window has no icon from the installed theme: ${icon:-none}"
    echo "window icon sizes: $(tr '\n' ' ' <<<"$icon")"
else
    echo "install_check: no Xvfb, xprop or xwininfo: the window icon is not checked"
fi
echo "install_check: the installed programs run from $root"
