# Sourced by the Wine test scripts: SCRIPT EXE BIN_DIR WORK_DIR. Sets exe, bin_dir, work_dir
# and wine, exports TACHLINE_WINE, and makes WORK_DIR afresh as the tests' TMPDIR (the harness
# puts each test's Wine prefix and wineserver there, inside the test's namespace).
exe=$(realpath "$1")
bin_dir=$(realpath "$2")
work_dir=$3

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
if [ ! -x "$wine" ]; then
    echo "wine64 not found" >&2
    exit 1
fi
export TACHLINE_WINE=$wine
rm -rf "$work_dir"
mkdir -p "$work_dir"
export TMPDIR=$(realpath "$work_dir")
