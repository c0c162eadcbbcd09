#!/bin/bash
# The manual pages of both programs: man_pages.sh VERSION OUT_DIR writes OUT_DIR/tachline.1
# and OUT_DIR/tachline-client.1 with the version and the commit's date (SOURCE_DATE_EPOCH).
set -euo pipefail

version=$1
out=$2
source_dir=$(realpath "$(dirname "$0")/../..")
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || echo 0)}
date=$(date -u -d "@$epoch" +%Y-%m-%d)
mkdir -p "$out"
for page in tachline.1 tachline-client.1; do
    sed -e "s/@VERSION@/$version/g" -e "s/@DATE@/$date/g" "$source_dir/packaging/$page" > "$out/$page"
done
