#!/usr/bin/env bash
# Renders the program's images from their SVG sources in assets/src/:
# the button images at 16x16, the window icon as a 64x64 PNG and as an ICO
# holding 16, 32, 48 and 256 pixel pictures, and the menu icons of the
# package (packaging/icons, hicolor theme sizes). Needs rsvg-convert (librsvg2-bin)
# and python3. The rendered files are committed, so a build never needs this.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
src="$here/assets/src"
out="$here/assets"
command -v rsvg-convert >/dev/null || { echo "rsvg-convert missing (apt-get install librsvg2-bin)" >&2; exit 1; }

for name in cloud-arrow-down copy download folder-open globe searchengin; do
    rsvg-convert -w 16 -h 16 "$src/$name.svg" -o "$out/$name.png"
done
rsvg-convert -w 64 -h 64 "$src/icon.svg" -o "$out/icon.png"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for size in 16 32 48 256; do
    rsvg-convert -w "$size" -h "$size" "$src/icon.svg" -o "$work/$size.png"
done
# An ICO file is a directory of pictures; PNG-compressed entries are valid.
python3 - "$out/icon.ico" "$work"/16.png "$work"/32.png "$work"/48.png "$work"/256.png <<'PY'
import struct, sys
target, pictures = sys.argv[1], sys.argv[2:]
blobs = [open(p, "rb").read() for p in pictures]
sizes = [int(p.rsplit("/", 1)[1].split(".")[0]) for p in pictures]
header = struct.pack("<HHH", 0, 1, len(blobs))
offset = 6 + 16 * len(blobs)
entries = b""
for size, blob in zip(sizes, blobs):
    side = 0 if size >= 256 else size
    entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(blob), offset)
    offset += len(blob)
with open(target, "wb") as f:
    f.write(header + entries + b"".join(blobs))
PY

for size in 48 128 256; do
    mkdir -p "$here/packaging/icons/$size"
    rsvg-convert -w "$size" -h "$size" "$src/icon.svg" -o "$here/packaging/icons/$size/vxtools.png"
done
echo "rendered into $out and $here/packaging/icons"
