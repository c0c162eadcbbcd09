#!/bin/bash
# SHA256SUMS of every release file in the folder (archives, packages, the image): sums.sh DIR
set -euo pipefail
export LC_ALL=C
cd "$1"
shopt -s nullglob
files=(*.tar.gz *.zip *.deb *.oci.tar)
LC_ALL=C sha256sum -- "${files[@]}" > SHA256SUMS
cat SHA256SUMS
