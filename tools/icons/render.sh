#!/bin/sh
# Renders the Brimlet logo into every icon the front-end ships, at each icon's own pixel size.
# Needs Debian's librsvg2-bin (rsvg-convert) and imagemagick (convert).
# Usage: tools/icons/render.sh   (from anywhere; writes web/assets/images/icons/)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
logo=$here/logo.svg
out=$(cd "$here/../.." && pwd)/web/assets/images/icons

for tool in rsvg-convert convert; do
    command -v "$tool" >/dev/null || { echo "render.sh: $tool missing (librsvg2-bin, imagemagick)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# No time stamps or metadata, so an unchanged logo renders to identical bytes.
png_clean='-strip -define png:exclude-chunk=bKGD,cHRM,gAMA,date,time,tIME,zTXt,tEXt,iTXt +set date:create +set date:modify'

render() {  # pixel size, output file, optional background colour
    rsvg-convert --width="$1" --height="$1" --keep-aspect-ratio "$logo" --output="$work/raw.png"
    if [ -n "${3:-}" ]; then
        # shellcheck disable=SC2086
        convert "$work/raw.png" -background "$3" -alpha remove -alpha off $png_clean "PNG24:$out/$2"
    else
        # shellcheck disable=SC2086
        convert "$work/raw.png" $png_clean "PNG32:$out/$2"
    fi
}

render 192 android-chrome-192x192.png
render 512 android-chrome-512x512.png
# Home screens round the corners themselves and show transparency as black.
render 180 apple-touch-icon.png '#ffffff'
render 16 favicon-16x16.png
render 32 favicon-32x32.png
render 48 launcher-icon-1x.png
render 96 launcher-icon-2x.png
render 144 launcher-icon-3x.png
render 192 launcher-icon-4x.png
render 270 mstile-150x150.png

for size in 48 32 16; do
    rsvg-convert --width=$size --height=$size "$logo" --output="$work/ico-$size.png"
done
# shellcheck disable=SC2086
convert "$work/ico-48.png" "$work/ico-32.png" "$work/ico-16.png" $png_clean "$out/favicon.ico"

# The pinned-tab mask is one colour: the tile with band, needle and hub cut out (the hub dot filled again).
shape() {
    sed -n "s/.*<path id=\"$1\"[^>]* d=\"\([^\"]*\)\".*/\1/p" "$logo"
}
mask="$(shape tile)$(shape band)$(shape needle)$(shape hub)"
[ -n "$mask" ] || { echo "render.sh: no shapes found in $logo" >&2; exit 1; }
cat >"$out/safari-pinned-tab.svg" <<SVG
<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 512 512">
  <title>Brimlet</title>
  <path fill="#000000" fill-rule="evenodd" d="$mask"/>
</svg>
SVG

ls -l "$out"
