#!/usr/bin/env bash
# Whole-program benchmark of the stacker on a night of camera-sized JPEG frames.
#
#   bench/stack_bench.sh [FRAMES] [WxH]     (defaults: 60 frames of 6000x4000)
#
# Times, on the same night: velunar-cli stack --mode max; the floor (every frame decoded by
# djpeg into nothing, all cores in parallel, plus one quality-100 encode of the result);
# ImageMagick's -evaluate-sequence max; and a plain PIL ImageChops.lighter loop. Prints the
# wall time, the peak memory of each and the ratios. Needs scripts/setup --bench.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
frames="${1:-60}"
size="${2:-6000x4000}"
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

# measure NAME COMMAND...: wall seconds and peak resident memory (MiB) of one run.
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

# Warm the page cache so that every contender reads from memory.
cat "${files[@]}" >/dev/null

measure velunar "$cli" stack --mode max -o "$work/velunar.jpg" "${files[@]}"

floor_script='printf "%s\0" "$@" | xargs -0 -P '"$cores"' -n 1 sh -c '"'"'djpeg "$0" >/dev/null'"'"''
measure decode bash -c "$floor_script" _ "${files[@]}"
djpeg "$work/velunar.jpg" >"$work/result.ppm"
measure encode cjpeg -quality 100 -sample 1x1 -outfile "$work/floor.jpg" "$work/result.ppm"
floor=$(echo "${wall[decode]} + ${wall[encode]}" | bc -l)

if command -v convert >/dev/null && convert -version 2>/dev/null | grep -q ImageMagick; then
    # Debian's policy caps ImageMagick at 256 MiB of pixel cache; lift it for the comparison.
    mkdir -p "$work/magick"
    cat >"$work/magick/policy.xml" <<'XML'
<policymap>
  <policy domain="resource" name="memory" value="20GiB"/>
  <policy domain="resource" name="map" value="20GiB"/>
  <policy domain="resource" name="area" value="16GP"/>
  <policy domain="resource" name="disk" value="64GiB"/>
  <policy domain="resource" name="width" value="64KP"/>
  <policy domain="resource" name="height" value="64KP"/>
</policymap>
XML
    MAGICK_CONFIGURE_PATH="$work/magick" measure imagemagick convert "${files[@]}" -evaluate-sequence max "$work/im.jpg" || true
fi
if /usr/bin/python3 -c 'import PIL' 2>/dev/null; then
    cat >"$work/pil_max.py" <<'PY'
import sys
from PIL import Image, ImageChops
out, files = sys.argv[1], sys.argv[2:]
acc = Image.open(files[0]).convert("RGB")
for name in files[1:]:
    acc = ImageChops.lighter(acc, Image.open(name).convert("RGB"))
acc.save(out, quality=100)
PY
    measure pil /usr/bin/python3 "$work/pil_max.py" "$work/pil.jpg" "${files[@]}" || true
fi

printf '\n%d frames of %s on %d cores\n' "$frames" "$size" "$cores"
printf '%-28s %9s %10s %12s\n' "contender" "seconds" "peak MiB" "x floor"
row() { printf '%-28s %9.2f %10s %12.2f\n' "$1" "$2" "$3" "$(echo "$2 / $floor" | bc -l)"; }
row "floor (decode all + encode)" "$floor" "-"
row "velunar-cli stack --mode max" "${wall[velunar]}" "${peak[velunar]}"
[[ -n "${wall[imagemagick]:-}" ]] && row "ImageMagick evaluate max" "${wall[imagemagick]}" "${peak[imagemagick]}"
[[ -n "${wall[pil]:-}" ]] && row "PIL ImageChops.lighter loop" "${wall[pil]}" "${peak[pil]}"
if [[ -n "${wall[imagemagick]:-}" ]]; then
    printf 'velunar is %.1f times faster than ImageMagick\n' "$(echo "${wall[imagemagick]} / ${wall[velunar]}" | bc -l)"
fi
if [[ -n "${wall[pil]:-}" ]]; then
    printf 'velunar is %.1f times faster than the PIL loop\n' "$(echo "${wall[pil]} / ${wall[velunar]}" | bc -l)"
fi
