#!/usr/bin/env bash
# Whole-program benchmark of the plain stack on a night of camera-sized JPEG frames.
#
#   bench/stack_bench.sh [FRAMES] [WxH]     (defaults: 60 frames of 6000x4000)
#   taskset -c 0,1 bench/stack_bench.sh ... (the same on two cores: nproc follows the mask)
#   BENCH_LOAD=1 bench/stack_bench.sh ...   (with another process busy on half the cores)
#
# On the night NIGHT names (camera frames unless NIGHT=demo): velunar-cli stack --mode max
# against its floor: every frame decoded by djpeg into nothing on all cores, plus one
# quality-100 4:4:4 encode of the result. Prints our time, the floor's, the ratio and the peak
# memory. ImageMagick and a PIL loop are timed on the same night when present (BENCH_OTHERS=0
# skips them). Needs scripts/setup --bench.
set -euo pipefail
frames="${1:-60}"
size="${2:-6000x4000}"
source "$(dirname "$0")/bench_common.sh"

# Another process busy on half the cores, for the whole benchmark (BENCH_LOAD=1).
start_load

floor_script='printf "%s\0" "$@" | xargs -0 -P '"$cores"' -n 1 sh -c '"'"'djpeg "$0" >/dev/null'"'"''
measure stack "$cli" stack --mode max -o "$work/stack.jpg" "${files[@]}"
measure decode bash -c "$floor_script" _ "${files[@]}"
djpeg "$work/stack.jpg" >"$work/stack.ppm"
measure encode cjpeg -quality 100 -sample 1x1 -outfile "$work/stack-floor.jpg" "$work/stack.ppm"
floor=$(echo "${wall[decode]} + ${wall[encode]}" | bc -l)

table_head "$frames frames of $size"
table_row "plain stack (stack --mode max)" "${wall[stack]}" "$floor" "${peak[stack]}"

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
    table_row "$other" "${wall[$other]}" "$floor" "${peak[$other]}"
done
