#!/bin/sh
# Makes the front-end's Roboto files (regular 400 and medium 500, Latin subset) in five formats.
# Needs Debian's fonts-roboto-unhinted, python3-fonttools, woff2 and eot-utils.
# Usage: tools/fonts/make_fonts.sh   (from anywhere; writes web/assets/fonts/)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out=$(cd "$here/../.." && pwd)/web/assets/fonts
source_dir=${ROBOTO_DIR:-/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF}

# The Latin range of the usual web-font split: Basic Latin, Latin-1, common punctuation and symbols.
latin='U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+0304,U+0308,U+0329,U+2000-206F,U+2074,U+20AC,U+2122,U+2191,U+2193,U+2212,U+2215,U+FEFF,U+FFFD'

python=
for candidate in python3 /usr/bin/python3; do
    if "$candidate" -c 'import fontTools' 2>/dev/null; then python=$candidate; break; fi
done
[ -n "$python" ] || { echo "make_fonts.sh: no python3 with fontTools (apt-get install python3-fonttools)" >&2; exit 1; }
for tool in woff2_compress mkeot; do
    command -v "$tool" >/dev/null || { echo "make_fonts.sh: $tool missing (woff2, eot-utils)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

make_face() {  # source file, output stem, svg font id, weight
    src=$source_dir/$1
    stem=$2
    [ -f "$src" ] || { echo "make_fonts.sh: $src missing (apt-get install fonts-roboto-unhinted)" >&2; exit 1; }

    "$python" -m fontTools.subset "$src" --unicodes="$latin" --output-file="$work/$stem.ttf" \
        --layout-features='kern,liga,clig,calt,ccmp,locl,mark,mkmk' --no-hinting --desubroutinize \
        --name-IDs='*' --name-languages='*' --notdef-outline --no-recalc-timestamp
    "$python" - "$work/$stem.ttf" "$work/$stem.woff" <<'PY'
import sys
from fontTools.ttLib import TTFont
font = TTFont(sys.argv[1], recalcTimestamp=False)
font.flavor = "woff"
font.save(sys.argv[2], reorderTables=True)
PY
    woff2_compress "$work/$stem.ttf" >/dev/null
    mkeot "$work/$stem.ttf" >"$work/$stem.eot"
    "$python" "$here/svg_font.py" "$work/$stem.ttf" "$work/$stem.svg" "$3" "$4"

    for ext in eot svg ttf woff woff2; do
        cp "$work/$stem.$ext" "$out/$stem.$ext"
    done
}

make_face Roboto-Regular.ttf roboto-v30-latin-regular Roboto 400
make_face Roboto-Medium.ttf roboto-v30-latin-500 RobotoMedium 500
ls -l "$out"
