#!/usr/bin/env bash
# Whole-program benchmark of the night's other products against the plain max stack, side by
# side on the same night:
#
#   bench/products_bench.sh [FRAMES] [WxH]     (defaults: 60 frames of 6000x4000)
#
# Rows, each with seconds, peak MiB and the ratio to the plain max stack:
#   stack --mode average            goal: at most 1.10 x, peak under 1 GiB at 24 megapixels
#   stack --mode max --source-map   goal: at most 1.10 x (2 bytes a pixel more)
#   stack --steps-video             against the max stack plus velunar-cli video of its steps
#                                   (written by stack --steps), at 3840 wide
# Needs scripts/setup --bench.
set -euo pipefail
frames="${1:-60}"
size="${2:-6000x4000}"
source "$(dirname "$0")/bench_common.sh"

video=(--fps 25 --crf 18 --preset medium --width 3840)
measure max "$cli" stack --mode max -o "$work/max.jpg" "${files[@]}"
measure average "$cli" stack --mode average -o "$work/average.jpg" "${files[@]}"
measure source-map "$cli" stack --mode max --source-map "$work/map.png" -o "$work/max-map.jpg" \
    "${files[@]}"
measure steps-video "$cli" stack --mode max --steps-video "$work/steps.mp4" "${video[@]}" \
    -o "$work/max-video.jpg" "${files[@]}"
rm -rf "$work/steps" && mkdir -p "$work/steps"
measure steps "$cli" stack --mode max --steps "$work/steps/s_0001.jpg" "${files[@]}"
measure encode "$cli" video "${video[@]}" -o "$work/steps-apart.mp4" "$work"/steps/s_*.jpg
rm -rf "$work/steps"
floor=${wall[max]}
apart=$(echo "${wall[max]} + ${wall[encode]}" | bc -l)

printf '\n%d frames of %s on %d cores\n' "$frames" "$size" "$cores"
printf '%-46s %9s %10s %9s\n' "row" "seconds" "peak MiB" "x max"
ratio_row "stack --mode max" "${wall[max]}" "${peak[max]}"
ratio_row "stack --mode average" "${wall[average]}" "${peak[average]}"
ratio_row "stack --mode max --source-map" "${wall[source-map]}" "${peak[source-map]}"
ratio_row "stack --mode max --steps-video (3840 wide)" "${wall[steps-video]}" "${peak[steps-video]}"
ratio_row "max stack + video of its steps, apart" "$apart" "${peak[encode]}"
