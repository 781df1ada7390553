#!/usr/bin/env bash
# Whole-program benchmark of the plain stack on a night of camera-sized JPEG frames.
#
#   bench/stack_bench.sh [FRAMES] [WxH]     (defaults: 60 frames of 6000x4000)
#   taskset -c 0,1 bench/stack_bench.sh ... (the same on two cores: nproc follows the mask)
#   BENCH_LOAD=1 bench/stack_bench.sh ...   (with another process busy on half the cores)
#
# Two nights of the same pictures: the demo night as written (quality 100, 4:4:4) and the same
# frames re-encoded as a camera writes them (quality 92, 4:2:0, cjpeg -sample 2x2). For each,
# velunar-cli stack --mode max against its floor: every frame decoded by djpeg into nothing on
# all cores, plus one quality-100 4:4:4 encode of the result. Prints our time, the floor's, the
# ratio and the peak memory. ImageMagick and a PIL loop are timed on the first night when
# present (BENCH_OTHERS=0 skips them). Needs scripts/setup --bench.
set -euo pipefail
frames="${1:-60}"
size="${2:-6000x4000}"
source "$(dirname "$0")/bench_common.sh"

camera="$work/camera"
if [[ ! -f "$camera/night_$(printf %04d "$frames").jpg" ]]; then
    echo "re-encoding the night as camera frames (q92, 4:2:0) in $camera ..."
    rm -rf "$camera"
    mkdir -p "$camera"
    printf "%s\0" "${files[@]}" | xargs -0 -P "$cores" -n 1 sh -c \
        'djpeg "$1" | cjpeg -quality 92 -sample 2x2 -outfile "$0/$(basename "$1")"' "$camera"
fi
camera_files=("$camera"/night_*.jpg)
cat "${camera_files[@]}" >/dev/null

# Another process busy on half the cores, for the whole benchmark (BENCH_LOAD=1).
start_load

floor_script='printf "%s\0" "$@" | xargs -0 -P '"$cores"' -n 1 sh -c '"'"'djpeg "$0" >/dev/null'"'"''
# night NAME FILES...: our run and its floor into wall[NAME], wall[NAME-floor], peak[NAME].
night() {
    local name=$1
    shift
    measure "$name" "$cli" stack --mode max -o "$work/$name.jpg" "$@"
    measure "$name-decode" bash -c "$floor_script" _ "$@"
    djpeg "$work/$name.jpg" >"$work/$name.ppm"
    measure "$name-encode" cjpeg -quality 100 -sample 1x1 -outfile "$work/$name-floor.jpg" \
        "$work/$name.ppm"
    wall[$name-floor]=$(echo "${wall[$name-decode]} + ${wall[$name-encode]}" | bc -l)
}
night q100-444 "${files[@]}"
night q92-420 "${camera_files[@]}"

printf '\n%d frames of %s on %d cores%s\n' "$frames" "$size" "$cores" \
    "$([[ ${#load_pids[@]} -gt 0 ]] && echo ', half of them busy with another process')"
printf '%-34s %9s %9s %8s %10s\n' "row" "seconds" "floor" "x floor" "peak MiB"
for name in q100-444 q92-420; do
    printf '%-34s %9.2f %9.2f %8.2f %10s\n' "stack --mode max, $name" "${wall[$name]}" \
        "${wall[$name-floor]}" "$(echo "${wall[$name]} / ${wall[$name-floor]}" | bc -l)" \
        "${peak[$name]}"
done

[[ "${BENCH_OTHERS:-1}" == 0 ]] && exit 0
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
for other in imagemagick pil; do
    [[ -n "${wall[$other]:-}" ]] || continue
    printf '%-34s %9.2f %9s %8.2f %10s\n' "$other (q100-444)" "${wall[$other]}" "-" \
        "$(echo "${wall[$other]} / ${wall[q100-444-floor]}" | bc -l)" "${peak[$other]}"
done
