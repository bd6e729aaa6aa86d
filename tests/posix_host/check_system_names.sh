#!/bin/sh
# Checks that the objects listed in OBJECTS (apart by line ends, blanks or semicolons) take from the system no name
# that NAMES does not list, besides the C++ library's and the compiler's own. Usage:
#   check_system_names.sh OBJECTS NAMES [NM]
set -eu
objects=$1
names=$2
nm=${3:-nm}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The C++ library (mangled names) and the compiler's runtime: exceptions, statics, unwinding.
tr -s ' ;' '\n\n' <"$objects" | grep . | while read -r object; do
    "$nm" -u "$object"
done | awk 'NF == 2 { print $2 }' |
    grep -v -E '^(_Z|__cxa_|_Unwind_|__gxx_personality_v0$|__dso_handle$|_GLOBAL_OFFSET_TABLE_$)' |
    sort -u >"$scratch/taken"
grep -v '^#' "$names" | tr -s ' ' '\n' | grep . | sort -u >"$scratch/allowed"
[ -s "$scratch/taken" ] || { echo "no undefined names read from the objects in $objects" >&2; exit 1; }
comm -23 "$scratch/taken" "$scratch/allowed" >"$scratch/unknown"
if [ -s "$scratch/unknown" ]; then
    echo "names taken from the system that $names does not list:" >&2
    sed 's/^/  /' "$scratch/unknown" >&2
    exit 1
fi
echo "$(wc -l <"$scratch/taken") names taken from the system, all of them listed"
