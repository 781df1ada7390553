#!/usr/bin/env bash
# Whole-program benchmark of the night check.
#
#   bench/night_check_bench.sh [FRAMES] [WxH]   (defaults: 200 frames of 6000x4000; the goal is
#                                                 stated for 1000 frames, which takes ~10 GB)
#
# velunar-cli check on the demo night's JPEG frames against its floor: every frame decoded at
# 1/8 scale by djpeg into nothing, on all cores, one process per frame. Prints both times, the
# ratio and the peak memory of the check (flat in the frame count: one reduced picture per
# thread). Needs scripts/setup --bench.
set -euo pipefail
frames="${1:-200}"
size="${2:-6000x4000}"
source "$(dirname "$0")/bench_common.sh"

measure check "$cli" check "${files[@]}"
# shellcheck disable=SC2016
measure floor bash -c 'printf "%s\0" "${@:2}" | xargs -0 -P "$1" -n 1 \
    djpeg -scale 1/8 -outfile /dev/null' _ "$cores" "${files[@]}"

printf '\n%d frames of %s on %d cores (load average %s)\n' "$frames" "$size" "$cores" \
    "$(cut -d' ' -f1 /proc/loadavg)"
printf '%-34s %9s %9s %8s %10s\n' "row" "seconds" "floor" "x floor" "peak MiB"
printf '%-34s %9.2f %9.2f %8.2f %10s\n' "check" "${wall[check]}" "${wall[floor]}" \
    "$(echo "${wall[check]} / ${wall[floor]}" | bc -l)" "${peak[check]}"
