#!/usr/bin/env bash
# Whole-program benchmark of the streak search against the plain max stack of the same night.
#
#   bench/streaks_bench.sh [FRAMES] [WxH]     (defaults: 300 frames of 6000x4000)
#   LOAD=1 ... keeps half the cores busy during the timed runs
#
# Times, on the same demo night (page cache warm):
#   - velunar-cli stack --mode max (the plain stack, the floor);
#   - velunar-cli streaks (the search alone: every frame read once, five reduced copies kept);
#   - velunar-cli stack --mode max --remove-streaks (the search, then the stack with the
#     streaks' pixels replaced).
# Prints wall seconds, peak resident memory and each against the plain stack; the goals are the
# search within 1.5 x the plain stack, and the removal's stack within 1.3 x the plain stack
# beyond the search.
set -euo pipefail
frames="${1:-300}"
size="${2:-6000x4000}"
source "$(dirname "$0")/bench_common.sh"

start_load
measure plain "$cli" stack --mode max -o "$work/plain.jpg" "${files[@]}"
measure search "$cli" streaks --json "${files[@]}"
measure removal "$cli" stack --mode max --remove-streaks -o "$work/removed.jpg" "${files[@]}"
stop_load
"$cli" streaks "${files[@]}" >"$work/streaks.txt"

floor=${wall[plain]}
echo "$frames frames of $size, $cores cores; $(wc -l <"$work/streaks.txt") streak(s) found"
printf '%-46s %9s %10s %9s\n' "" "seconds" "peak MiB" "x plain"
ratio_row "stack --mode max" "${wall[plain]}" "${peak[plain]}"
ratio_row "streaks (the search)" "${wall[search]}" "${peak[search]}"
ratio_row "stack --mode max --remove-streaks" "${wall[removal]}" "${peak[removal]}"
beyond=$(echo "${wall[removal]} - ${wall[search]}" | bc -l)
ratio_row "  of which the stack beyond the search" "$beyond" "-"
