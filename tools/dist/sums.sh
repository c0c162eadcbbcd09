#!/bin/bash
# SHA256SUMS of every release file in the folder (archives and packages): sums.sh DIR
set -euo pipefail
export LC_ALL=C
cd "$1"
shopt -s nullglob
files=(*.tar.gz *.zip *.deb)
LC_ALL=C sha256sum -- "${files[@]}" > SHA256SUMS
cat SHA256SUMS
