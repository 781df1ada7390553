#!/usr/bin/env bash
# Whole-program benchmark of the night's other products against the plain max stack, side by
# side on the same night:
#
#   bench/products_bench.sh [FRAMES] [WxH]     (defaults: 60 frames of 6000x4000)
#   FRAMES, SIZE and NIGHT in the environment do the same; VIDEO_WIDTH (3840) is the width of
#   the videos (give the frames' own width for nights smaller than 3840 wide). BENCH_OTHERS=0
#   keeps to the plain max stack and the source map's row.
#
# Rows, each with seconds, peak MiB and the ratio to the plain max stack:
#   stack --mode average            goal: at most 1.10 x, peak under 1 GiB at 24 megapixels
#   stack --mode max --source-map   goal: at most 1.10 x (2 bytes a pixel more)
#   stack --steps-video             against the max stack plus velunar-cli video of its steps
#                                   (written by stack --steps), at 3840 wide
# Needs scripts/setup --bench.
set -euo pipefail
frames="${1:-${FRAMES:-60}}"
size="${2:-${SIZE:-6000x4000}}"
source "$(dirname "$0")/bench_common.sh"

video=(--fps 25 --crf 18 --preset medium --width "${VIDEO_WIDTH:-3840}")
measure max "$cli" stack --mode max -o "$work/max.jpg" "${files[@]}"
others="${BENCH_OTHERS:-1}"
measure source-map "$cli" stack --mode max --source-map "$work/map.png" -o "$work/max-map.jpg" \
    "${files[@]}"
if [[ "$others" == 0 ]]; then
    table_head "$frames frames of $size (the plain max stack is the floor)"
    table_row "stack --mode max" "${wall[max]}" "${wall[max]}" "${peak[max]}"
    table_row "stack --mode max --source-map" "${wall[source-map]}" "${wall[max]}" \
        "${peak[source-map]}"
    exit 0
fi
measure average "$cli" stack --mode average -o "$work/average.jpg" "${files[@]}"
measure steps-video "$cli" stack --mode max --steps-video "$work/steps.mp4" "${video[@]}" \
    -o "$work/max-video.jpg" "${files[@]}"
rm -rf "$work/steps" && mkdir -p "$work/steps"
measure steps "$cli" stack --mode max --steps "$work/steps/s_0001.jpg" "${files[@]}"
measure encode "$cli" video "${video[@]}" -o "$work/steps-apart.mp4" "$work"/steps/s_*.jpg
rm -rf "$work/steps"
floor=${wall[max]}
apart=$(echo "${wall[max]} + ${wall[encode]}" | bc -l)
width="${VIDEO_WIDTH:-3840}"

table_head "$frames frames of $size (the plain max stack is the floor of the first rows)"
table_row "stack --mode max" "${wall[max]}" "$floor" "${peak[max]}"
table_row "stack --mode average" "${wall[average]}" "$floor" "${peak[average]}"
table_row "stack --mode max --source-map" "${wall[source-map]}" "$floor" "${peak[source-map]}"
table_row "video of the steps apart: stack --steps" "${wall[steps]}" "$floor" "${peak[steps]}"
table_row "video of the steps apart: video ($width wide)" "${wall[encode]}" "$floor" "${peak[encode]}"
# The floor of steps into a video: the plain stack plus the encode of its steps' video.
table_row "stack --steps-video ($width wide) vs max + encode" "${wall[steps-video]}" "$apart" \
    "${peak[steps-video]}"
