#!/usr/bin/env bash
# Whole-program benchmark of gap filling against the plain max stack, side by side in one run.
#
#   bench/fill_bench.sh [FRAMES] [WxH] [PAUSE]     (defaults: 20 frames of 6000x4000, 15 s)
#   FRAMES=40 SIZE=3000x2000 PAUSE=10 bench/fill_bench.sh   (the same from the environment)
#   NIGHT=demo bench/fill_bench.sh ...             (quiet frames; camera frames by default)
#   taskset -c 4,5 bench/fill_bench.sh ...         (the same on two cores: nproc follows the mask)
#   REPEAT=3 bench/fill_bench.sh ...               (each run 3 times, plain and filled in turn;
#                                                   the fastest of each counts)
#
# Makes a night with a pause between exposures (demo-night --camera unless NIGHT=demo), then
# times velunar-cli stack --mode max
# with and without --fill-gaps on the same frames, and prints both times, their ratio and the
# peak memory of each. Needs scripts/setup --bench (GNU time).
set -euo pipefail
frames="${1:-${FRAMES:-20}}"
size="${2:-${SIZE:-6000x4000}}"
pause="${3:-${PAUSE:-15}}"
night_extra=(--pause "$pause")
work_tag="-pause$pause"
source "$(dirname "$0")/bench_common.sh"

declare -A best best_peak
for ((round = 0; round < ${REPEAT:-1}; round++)); do
    measure plain "$cli" stack --mode max -o "$work/plain.jpg" "${files[@]}"
    measure filled "$cli" stack --mode max --fill-gaps -o "$work/filled.jpg" "${files[@]}"
    for name in plain filled; do
        if [[ -z "${best[$name]:-}" ]] || (($(echo "${wall[$name]} < ${best[$name]}" | bc -l))); then
            best[$name]=${wall[$name]}
        fi
        ((${peak[$name]} > ${best_peak[$name]:-0})) && best_peak[$name]=${peak[$name]}
    done
done
for name in plain filled; do
    wall[$name]=${best[$name]}
    peak[$name]=${best_peak[$name]}
done

printf '\n%s night: %d frames of %s, %s s pauses, on %d cores (%s); load average %s\n' "$night" \
    "$frames" "$size" "$pause" "$cores" "$(taskset -pc $$ 2>/dev/null | sed 's/.*: //')" \
    "$(cut -d' ' -f1-3 /proc/loadavg)"
grep '^sky:' "$work/filled.out" || true
printf '%-30s %9s %10s\n' "row" "seconds" "peak MiB"
printf '%-30s %9.2f %10s\n' "stack --mode max" "${wall[plain]}" "${peak[plain]}"
printf '%-30s %9.2f %10s\n' "stack --mode max --fill-gaps" "${wall[filled]}" "${peak[filled]}"
printf '%-30s %9.2f   (the floor: the plain stack)\n' "ratio" "$(echo "${wall[filled]} / ${wall[plain]}" | bc -l)"
