#!/usr/bin/env bash
# Whole-program benchmark of saved steps on a night of camera-sized JPEG frames.
#
#   bench/steps_bench.sh [FRAMES] [WxH]     (defaults: 60 frames of 6000x4000)
#   LOAD=1 bench/steps_bench.sh ...         the same with half the cores kept busy
#
# Times, on the night NIGHT names (camera frames unless NIGHT=demo; page cache warm): velunar-cli stack --mode max --steps, which
# writes one quality-100 4:4:4 JPEG per frame; and the floor: every frame decoded by djpeg and
# every step encoded by cjpeg (quality 100, 1x1 sampling, into files), all cores in parallel.
# Prints our time, the floor's, the ratio and our peak memory.
set -euo pipefail
frames="${1:-60}"
size="${2:-6000x4000}"
source "$(dirname "$0")/bench_common.sh"

steps="$work/steps"
rm -rf "$steps" "$work/floor_steps"
mkdir -p "$steps" "$work/floor_steps"
start_load
measure velunar "$cli" stack --mode max --steps "$steps/trail0001.jpg" "${files[@]}"
stop_load
written=("$steps"/trail*.jpg)

# The encoder's input: every step as a PPM, in memory (not timed).
ppm="${PPM_DIR:-/dev/shm}/velunar-steps-$$"
mkdir -p "$ppm"
trap 'stop_load; rm -rf "$ppm"' EXIT
printf '%s\0' "${written[@]}" | xargs -0 -P "$cores" -n 4 sh -c \
    'for f; do djpeg "$f" >"'"$ppm"'/$(basename "$f" .jpg).ppm"; done' _
sync
start_load
measure decode bash -c "printf '%s\0' \"\$@\" | xargs -0 -P $cores -n 1 sh -c 'djpeg \"\$0\" >/dev/null'" _ "${files[@]}"
measure encode bash -c "ls '$ppm'/*.ppm | xargs -P $cores -n 1 sh -c 'cjpeg -quality 100 -sample 1x1 -outfile \"$work/floor_steps/\$(basename \"\$0\" .ppm).jpg\" \"\$0\"'"
stop_load
rm -rf "$ppm"
floor=$(echo "${wall[decode]} + ${wall[encode]}" | bc -l)

table_head "$frames frames of $size, ${#written[@]} steps"
table_row "saved steps, JPEG (stack --mode max --steps)" "${wall[velunar]}" "$floor" "${peak[velunar]}"
