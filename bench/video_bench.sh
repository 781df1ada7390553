#!/usr/bin/env bash
# Whole-program benchmark of the time-lapse video against Debian's ffmpeg making the same video.
#
#   bench/video_bench.sh [FRAMES] [WxH] [WIDTH]   (defaults: 300 frames of 6000x4000 to 3840)
#   taskset -c 0,1 bench/video_bench.sh ...       (the same on two cores)
#   FRAMES, SIZE, WIDTH and NIGHT in the environment do the same as the arguments; RUNS (default
#   1) runs both that many times in turn, a row each, for a shared machine's spread.
#
# velunar-cli video --width WIDTH (CRF 18, preset medium, 25 fps) against ffmpeg reading the same
# JPEG frames with the same settings: bicubic scaling, yuv420p, libx264 CRF 18 medium, BT.709
# tags, fast start. Prints both times, the ratio and the peak memory, and the processor seconds
# (user + system) of each, which other loads on the machine sway less than the wall time. Needs
# ffmpeg.
set -euo pipefail
frames="${1:-${FRAMES:-300}}"
size="${2:-${SIZE:-6000x4000}}"
width="${3:-${WIDTH:-3840}}"
runs="${RUNS:-1}"
source "$(dirname "$0")/bench_common.sh"
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed (apt-get install ffmpeg)" >&2; exit 1; }

# The processor seconds of a run, from the inner /usr/bin/time, into cpu[NAME].
declare -A cpu
read_cpu() {
    local user system
    read -r user system <"$work/$1.cpu"
    cpu[$1]=$(echo "$user + $system" | bc -l)
}

rows=()
start_load
for ((run = 1; run <= runs; run++)); do
    measure velunar /usr/bin/time -f '%U %S' -o "$work/velunar.cpu" \
        "$cli" video --width "$width" -o "$work/velunar.mp4" "${files[@]}"
    measure ffmpeg /usr/bin/time -f '%U %S' -o "$work/ffmpeg.cpu" \
        ffmpeg -v error -y -framerate 25 -i "$work/night/night_%04d.jpg" \
        -vf "scale=$width:-2:flags=bicubic,format=yuv420p" -c:v libx264 -crf 18 -preset medium \
        -colorspace bt709 -color_primaries bt709 -color_trc bt709 -movflags +faststart \
        "$work/ffmpeg.mp4"
    read_cpu velunar
    read_cpu ffmpeg
    rows+=("${wall[velunar]} ${wall[ffmpeg]} ${peak[velunar]} ${peak[ffmpeg]} ${cpu[velunar]} ${cpu[ffmpeg]}")
done
stop_load

table_head "$frames frames of $size to $width wide (ffmpeg is the floor)"
for row in "${rows[@]}"; do
    read -r wv wf pv pf cv cf <<<"$row"
    table_row "video (velunar-cli video)" "$wv" "$wf" "$pv"
    table_row "video, ffmpeg" "$wf" "$wf" "$pf"
    table_row "video, processor seconds against ffmpeg's" "$cv" "$cf" "-"
done
