# Shared by the whole-program benchmarks; sourced after frames and size are set.
#   cli    the velunar-cli to time (VELUNAR_CLI, or the one in build/)
#   work   the benchmark folder (BENCH_DIR, or one per night in /tmp)
#   files  the frames of the night, made with demo-night when missing
#   measure NAME COMMAND...   wall seconds and peak resident memory (MiB) into wall[NAME], peak[NAME]
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cli="${VELUNAR_CLI:-$here/build/cli/velunar-cli}"
work="${BENCH_DIR:-/tmp/velunar-bench-$frames-$size}"
cores=$(nproc)

[[ -x "$cli" ]] || { echo "build velunar-cli first (scripts/build)" >&2; exit 1; }
if [[ ! -f "$work/night/night_$(printf %04d "$frames").jpg" ]]; then
    echo "making $frames frames of $size in $work/night ..."
    rm -rf "$work/night"
    "$cli" demo-night "$work/night" --frames "$frames" --size "$size" >/dev/null
fi
files=("$work"/night/night_*.jpg)

declare -A wall peak
measure() {
    local name=$1
    shift
    sync
    local log="$work/$name.time"
    env /usr/bin/time -f '%e %M' -o "$log" "$@" >/dev/null 2>"$work/$name.err" || {
        echo "$name failed:" >&2
        cat "$work/$name.err" >&2
        return 1
    }
    read -r wall[$name] kib <"$log"
    peak[$name]=$((kib / 1024))
}

# Every contender reads from the page cache.
cat "${files[@]}" >/dev/null

# With LOAD=1 (or BENCH_LOAD=1) the measurements run while busy loops keep half the cores (of
# this process's set) occupied: start_load before them, stop_load after.
load_pids=()
start_load() {
    [[ "${LOAD:-0}" == 1 || "${BENCH_LOAD:-0}" == 1 ]] || return 0
    local n=$(((cores + 1) / 2)) i
    for ((i = 0; i < n; i++)); do
        sh -c 'while :; do :; done' &
        load_pids+=($!)
    done
}
stop_load() {
    local pid
    for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${load_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    load_pids=()
}
trap stop_load EXIT

# One line of a result table: name, seconds, peak MiB, and the ratio to the floor.
ratio_row() { printf '%-46s %9.2f %10s %9.2f\n' "$1" "$2" "$3" "$(echo "$2 / $floor" | bc -l)"; }
