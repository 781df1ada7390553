#!/usr/bin/env bash
# Whole-program benchmark of "AddMax.." started from the window (offscreen, the view following
# the run, the dialogs answered) against the console's stack --mode max on the same frames.
#
#   bench/window_bench.sh [FRAMES] [WxH]     (defaults: 60 frames of 6000x4000)
#   taskset -c 0,1 bench/window_bench.sh ... (the same on two cores)
#   BENCH_LOAD=1 bench/window_bench.sh ...   (with another process busy on half the cores)
#
# Prints the window's time, the console's, the ratio and both peak memories. The window's time
# is the run's, from the menu command to its report box closed (save dialog and result file
# included), without the program's start and end, which happen once a session; the process's
# whole time is shown beside it. Each side runs RUNS times (default 3), in turn, and the median
# is taken: a single run on a busy machine varies by a tenth. Needs a build with
# -DVELUNAR_BENCH=ON (WINDOW_BENCH names another window_bench).
set -euo pipefail
frames="${1:-60}"
size="${2:-6000x4000}"
source "$(dirname "$0")/bench_common.sh"
window="${WINDOW_BENCH:-$here/build/bench/window_bench}"
[[ -x "$window" ]] || { echo "build window_bench first (-DVELUNAR_BENCH=ON)" >&2; exit 1; }

# Another process busy on half the cores, for the whole benchmark (BENCH_LOAD=1).
start_load

# The window writes its language folder: keep it inside the benchmark folder.
export QT_QPA_PLATFORM=offscreen XDG_DATA_HOME="$work/xdg-data" XDG_RUNTIME_DIR="$work/xdg"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
runs="${RUNS:-3}"
console_times=() window_times=() process_times=()
for ((r = 0; r < runs; r++)); do
    measure console "$cli" stack --mode max -o "$work/console.jpg" "${files[@]}"
    console_times+=("${wall[console]}")
    # The save dialog would ask before replacing the last run's result. It saves beside the
    # frames, as a person does: the benchmark's folder holds its logs, files of no known type
    # that the dialog would open one by one to tell their type.
    rm -f "$work/night/window.jpg"
    sync
    env /usr/bin/time -f '%e %M' -o "$work/window.time" "$window" "$work/night/window.jpg" "${files[@]}" \
        >"$work/window.out" 2>"$work/window.err" || { cat "$work/window.err" >&2; exit 1; }
    read -r process kib <"$work/window.time"
    peak[window]=$((kib / 1024))
    process_times+=("$process")
    window_times+=("$(awk '{ print $1; exit }' "$work/window.out")")
    cmp -s "$work/console.jpg" "$work/night/window.jpg" || { echo "the window's result differs" >&2; exit 1; }
    rm -f "$work/night/window.jpg"
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
wall[console]=$(median "${console_times[@]}")
wall[window]=$(median "${window_times[@]}")
wall[process]=$(median "${process_times[@]}")

table_head "$frames frames of $size, median of $runs (the console is the floor)"
table_row "window \"AddMax..\" against the console" "${wall[window]}" "${wall[console]}" "${peak[window]}"
printf '(the window'"'"'s whole process: %.2f s; the console'"'"'s peak: %s MiB)\n' "${wall[process]}" "${peak[console]}"
