#!/usr/bin/env bash
# Whole-program benchmark of the moving-window maximum on a night of camera-sized JPEG frames.
#
#   bench/movingmax_bench.sh [FRAMES] [WxH] [N]     (defaults: 500 frames of 3000x2000, N = 50)
#   LOAD=1 ... keeps half the cores busy during the timed runs; SKIP_REREAD=1 skips the re-read run;
#   SKIP_MN=1 skips the decode floor of the M x N reads (minutes on a long night)
#
# Times, on the night NIGHT names (camera frames unless NIGHT=demo; page cache warm):
#   - velunar-cli movingmax --window N with decoded frames kept between windows (the default);
#   - the same with --frame-memory 0, which re-reads every file for every window it belongs to;
#   - the floor of every file decoded once and every output encoded (all cores);
#   - the decode floor of those M x N reads: djpeg decoding every file N times into nothing, on
#     all cores; and the floor of one decode per file.
# Prints wall seconds and peak resident memory, and checks that both runs wrote the same bytes.
set -euo pipefail
frames="${1:-500}"
size="${2:-3000x2000}"
window="${3:-50}"
source "$(dirname "$0")/bench_common.sh"

rm -rf "$work/kept" "$work/reread"
mkdir -p "$work/kept" "$work/reread"
start_load
measure kept "$cli" movingmax --window "$window" -o "$work/kept/mm.jpg" "${files[@]}"
if [[ "${SKIP_REREAD:-0}" != 1 ]]; then
    measure reread "$cli" movingmax --window "$window" --frame-memory 0 -o "$work/reread/mm.jpg" \
        "${files[@]}"
    if ! diff -rq "$work/kept" "$work/reread" >/dev/null; then
        echo "the two runs wrote different pictures" >&2
        exit 1
    fi
fi

# The reads of the design's order: each file once for every window it belongs to (Range only:
# file k belongs to min(k, N, M - k + 1, M - N + 1) windows).
list="$work/reads.txt"
: >"$list"
m=${#files[@]}
for ((k = 1; k <= m; k++)); do
    c=$k
    ((window < c)) && c=$window
    ((m - k + 1 < c)) && c=$((m - k + 1))
    ((m - window + 1 < c)) && c=$((m - window + 1))
    for ((j = 0; j < c; j++)); do printf '%s\0' "${files[k - 1]}" >>"$list"; done
done
reads=$(tr -cd '\0' <"$list" | wc -c)
stop_load
[[ "${SKIP_MN:-0}" == 1 ]] || measure floor_mn bash -c "xargs -0 -P $cores -n 16 sh -c 'for f; do djpeg \"\$f\" >/dev/null; done' _ <'$list'"
start_load
measure floor_m bash -c "printf '%s\0' \"\$@\" | xargs -0 -P $cores -n 16 sh -c 'for f; do djpeg \"\$f\" >/dev/null; done' _" _ "${files[@]}"

# The floor of the goal: every file decoded once (above) and every output encoded by cjpeg at
# quality 100 without subsampling, all cores; the encodes are timed on every k-th output (at
# most 40, as PPMs in memory) and scaled to all of them.
outs=("$work"/kept/*)
outputs=${#outs[@]}
stride=$(((outputs + 39) / 40))
ppm="${PPM_DIR:-/dev/shm}/velunar-mm-$$"
mkdir -p "$ppm" "$work/floor_out"
trap 'stop_load; rm -rf "$ppm"' EXIT
sampled=0
for ((i = 0; i < outputs; i += stride)); do
    djpeg "${outs[i]}" >"$ppm/$i.ppm"
    sampled=$((sampled + 1))
done
start_load
measure encode bash -c "ls '$ppm'/*.ppm | xargs -P $cores -n 1 sh -c 'cjpeg -quality 100 -sample 1x1 -outfile \"$work/floor_out/\$(basename \"\$0\" .ppm).jpg\" \"\$0\"'"
stop_load
rm -rf "$ppm"
floor=$(echo "${wall[floor_m]} + ${wall[encode]} * $outputs / $sampled" | bc -l)

table_head "$m frames of $size, window $window, $outputs outputs"
table_row "moving maximum, N = $window (movingmax)" "${wall[kept]}" "$floor" "${peak[kept]}"
[[ -n "${wall[reread]:-}" ]] && table_row "moving maximum, N = $window, --frame-memory 0" "${wall[reread]}" "$floor" "${peak[reread]}"
printf '(floor: each file decoded once, %.2f s, + every output encoded, %.2f s' "${wall[floor_m]}" \
    "$(echo "$floor - ${wall[floor_m]}" | bc -l)"
[[ -n "${wall[floor_mn]:-}" ]] && printf '; the %d reads of the M x N order take %.2f s' "$reads" "${wall[floor_mn]}"
printf ')\n'
exit 0
