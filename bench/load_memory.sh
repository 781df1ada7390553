#!/usr/bin/env bash
# Peak memory of loading one big PNG, TIFF, BMP or GIF, against 1.5 x the picture's 32-bit size.
# Makes 16-bit and 8-bit RGB pictures of SIZE x SIZE (default 12000) as PNG and deflate TIFF
# (small files: every row is alike), a 24-bit BMP and a GIF of the 8-bit one (written by the
# console tool), loads each with the console tool (maxsearch reads a frame and keeps nothing
# else) under /usr/bin/time, and prints the peak resident memory.
#   bench/load_memory.sh [SIZE]      VELUNAR_CLI picks the tool, BENCH_DIR the folder.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cli="${VELUNAR_CLI:-$here/build/cli/velunar-cli}"
size="${1:-12000}"
work="${BENCH_DIR:-/tmp/velunar-load-memory-$size}"
[[ -x "$cli" ]] || { echo "build velunar-cli first (scripts/build)" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (scripts/setup --bench)" >&2; exit 1; }
mkdir -p "$work"

python3 - "$work" "$size" <<'EOF'
import os, struct, sys, zlib

work, n = sys.argv[1], int(sys.argv[2])

def row_samples(depth):
    # Ramps of 256 pixels over the whole range: reducing 16 bits to 8 has work to do, and the
    # short period keeps the files small.
    scale = (1 << depth) // 256
    return [((x % 256) * (2 * c + 1) % 256) * scale + (x % scale) for x in range(n) for c in range(3)]

def packed(samples, depth):
    return struct.pack(">%d%s" % (len(samples), "H" if depth == 16 else "B"), *samples)

def png(path, depth):
    if os.path.exists(path):
        return
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    z = zlib.compressobj(9)
    first = b"\0" + packed(row_samples(depth), depth)
    same = b"\2" + bytes(len(first) - 1)  # "up" filter: each row repeats the one above
    body = [z.compress(first)]
    body += [z.compress(same) for _ in range(n - 1)]
    body.append(z.flush())
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, depth, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", b"".join(body)))
        f.write(chunk(b"IEND", b""))

def tiff(path, depth):
    if os.path.exists(path):
        return
    rows = 64
    row = struct.pack("<%d%s" % (3 * n, "H" if depth == 16 else "B"), *row_samples(depth))
    strips = (n + rows - 1) // rows
    full = zlib.compress(row * rows, 9)
    last_rows = n - (strips - 1) * rows
    last = zlib.compress(row * last_rows, 9)
    data = [full] * (strips - 1) + [last]
    offsets, at = [], 8
    for s in data:
        offsets.append(at)
        at += len(s)
    bits_at = at
    offsets_at = bits_at + 6
    counts_at = offsets_at + 4 * strips
    ifd_at = counts_at + 4 * strips
    entries = [
        (256, 4, 1, n), (257, 4, 1, n), (258, 3, 3, bits_at), (259, 3, 1, 8), (262, 3, 1, 2),
        (273, 4, strips, offsets_at), (277, 3, 1, 3), (278, 4, 1, rows),
        (279, 4, strips, counts_at), (284, 3, 1, 1),
    ]
    with open(path, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", ifd_at))
        f.write(b"".join(data))
        f.write(struct.pack("<3H", depth, depth, depth))
        f.write(struct.pack("<%dI" % strips, *offsets))
        f.write(struct.pack("<%dI" % strips, *[len(s) for s in data]))
        f.write(struct.pack("<H", len(entries)))
        for tag, kind, count, value in entries:
            if kind == 3 and count == 1:
                f.write(struct.pack("<HHIHH", tag, kind, count, value, 0))
            else:
                f.write(struct.pack("<HHII", tag, kind, count, value))
        f.write(struct.pack("<I", 0))

for depth in (16, 8):
    png(os.path.join(work, "rgb%d.png" % depth), depth)
    tiff(os.path.join(work, "rgb%d.tif" % depth), depth)
EOF

for kind in bmp gif; do
    [[ -e "$work/rgb8.$kind" ]] || "$cli" stack --mode max -o "$work/rgb8.$kind" "$work/rgb8.png" >/dev/null
done

goal_mib=$((size * size * 4 * 3 / 2 / 1048576))
printf '%-10s %10s %12s %12s\n' picture "file KiB" "peak MiB" "goal MiB"
status=0
for name in rgb16.png rgb8.png rgb16.tif rgb8.tif rgb8.bmp rgb8.gif; do
    file="$work/$name"
    env /usr/bin/time -f '%M' -o "$work/$name.time" "$cli" maxsearch --point 0,0 "$file" \
        >"$work/$name.out" 2>"$work/$name.err" || { cat "$work/$name.err" >&2; status=1; continue; }
    peak=$(($(tail -n 1 "$work/$name.time") / 1024))
    mark=""
    ((peak <= goal_mib)) || { mark="  over"; status=1; }
    printf '%-10s %10s %12s %12s%s\n' "$name" $(($(stat -c %s "$file") / 1024)) "$peak" "$goal_mib" "$mark"
done
exit $status
