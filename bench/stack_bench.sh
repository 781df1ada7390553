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
frames="${1:-60}"
size="${2:-6000x4000}"
source "$(dirname "$0")/bench_common.sh"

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
