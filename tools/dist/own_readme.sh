#!/bin/bash
# The README as a release file carries it: own_readme.sh README OUT. A link to another file of
# the source tree, which the archive or package does not hold, becomes its text and says where
# that file is; links within the README stay.
set -euo pipefail
perl -pe 's/\[([^\]]*)\]\((?!#|[a-z]+:)[^)]*\)/$1 of the source tree/g' "$1" > "$2"
