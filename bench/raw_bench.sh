#!/usr/bin/env bash
# Whole-program benchmark of a stack of Camera RAW frames.
#
#   bench/raw_bench.sh [FRAMES] [WxH]     (defaults: 30 frames of 6000x4000, 24 megapixels;
#                                          also from FRAMES and SIZE in the environment)
#   taskset -c 0,1 bench/raw_bench.sh ... (the same on two cores: nproc follows the mask)
#   BASE_CLI=/other/velunar-cli ...       (also times that build, in the same run, on the same
#                                          frames: a before and after side by side)
#
# The frames are DNGs of the tests' writer (build/tests/core/make_dng: an RGGB mosaic, 16 bits a
# photosite). velunar-cli stack --mode max develops and merges them; its floor is LibRaw's own
# dcraw_emu with the same development (-w -o 1 -W -q 3) on all cores, one process per frame,
# writing into nothing. Prints both times, the ratio and the peak memory (ours: the whole run;
# the floor's: one process). Needs a build with VELUNAR_TESTS=ON and libraw-bin.
set -euo pipefail
frames="${1:-${FRAMES:-30}}"
size="${2:-${SIZE:-6000x4000}}"
here=$(cd "$(dirname "$0")/.." && pwd)
build="${VELUNAR_BUILD_DIR:-$here/build}"
cli="${VELUNAR_CLI:-$build/cli/velunar-cli}"
make_dng="$build/tests/core/make_dng"
work="${BENCH_DIR:-/tmp/velunar-raw-bench-$frames-$size}"
cores=$(nproc)

[[ -x "$cli" && -x "$make_dng" ]] || { echo "build velunar-cli and the tests first" >&2; exit 1; }
command -v dcraw_emu >/dev/null || { echo "dcraw_emu missing (libraw-bin)" >&2; exit 1; }
if [[ ! -f "$work/night/frame_$(printf %04d "$frames").dng" ]]; then
    echo "making $frames DNG frames of $size in $work/night ..."
    rm -rf "$work/night"
    "$make_dng" "$work/night" "$frames" "$size"
fi
files=("$work"/night/frame_*.dng)
cat "${files[@]}" >/dev/null

declare -A wall peak
measure() {
    local name=$1
    shift
    sync
    local log="$work/$name.time"
    env /usr/bin/time -f '%e %M' -o "$log" "$@" >/dev/null 2>"$work/$name.err" || {
        echo "$name failed:" >&2
        cat "$work/$name.err" >&2
        return 1
    }
    read -r wall[$name] kib <"$log"
    peak[$name]=$((kib / 1024))
}

measure ours "$cli" stack --mode max -o "$work/result.jpg" "${files[@]}"
if [[ -n "${BASE_CLI:-}" ]]; then
    measure base "$BASE_CLI" stack --mode max -o "$work/base.jpg" "${files[@]}"
    cmp -s "$work/result.jpg" "$work/base.jpg" || echo "the two builds' results differ" >&2
fi
# shellcheck disable=SC2016
measure floor bash -c 'printf "%s\0" "${@:2}" | xargs -0 -P "$1" -n 1 sh -c \
    '"'"'dcraw_emu -w -o 1 -W -q 3 -Z - "$0" >/dev/null'"'"'' _ "$cores" "${files[@]}"

printf '\n%d RAW frames of %s on %d cores (load average %s)\n' "$frames" "$size" "$cores" \
    "$(cut -d' ' -f1 /proc/loadavg)"
printf '%-34s %9s %9s %8s %10s\n' "row" "seconds" "floor" "x floor" "peak MiB"
row() {
    printf '%-34s %9.2f %9.2f %8.2f %10s\n' "$1" "${wall[$2]}" "${wall[floor]}" \
        "$(echo "${wall[$2]} / ${wall[floor]}" | bc -l)" "${peak[$2]}"
}
row "stack --mode max, DNG" ours
[[ -z "${BASE_CLI:-}" ]] || row "the same with BASE_CLI" base
printf '%-34s %9.2f %9s %8s %10s\n' "floor: dcraw_emu, one per frame" "${wall[floor]}" "" "" \
    "${peak[floor]} (one)"
