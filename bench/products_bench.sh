#!/usr/bin/env bash
# Whole-program benchmark of the night's other products against the plain max stack, side by
# side on the same night:
#
#   bench/products_bench.sh [FRAMES] [WxH]     (defaults: 60 frames of 6000x4000)
#
# Rows: stack --mode max (the reference), stack --mode average (goal: at most 1.10 x the max
# stack, peak memory under 1 GiB at 24 megapixels). Prints seconds, peak MiB and the ratio to the
# max stack. Needs scripts/setup --bench.
set -euo pipefail
frames="${1:-60}"
size="${2:-6000x4000}"
source "$(dirname "$0")/bench_common.sh"

measure max "$cli" stack --mode max -o "$work/max.jpg" "${files[@]}"
measure average "$cli" stack --mode average -o "$work/average.jpg" "${files[@]}"
floor=${wall[max]}

printf '\n%d frames of %s on %d cores\n' "$frames" "$size" "$cores"
printf '%-46s %9s %10s %9s\n' "row" "seconds" "peak MiB" "x max"
ratio_row "stack --mode max" "${wall[max]}" "${peak[max]}"
ratio_row "stack --mode average" "${wall[average]}" "${peak[average]}"
