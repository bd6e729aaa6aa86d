#!/bin/sh
# Makes the Windows zip into a scratch folder and checks what a user unpacks: korvalin.exe
# that needs no DLL beside it, the README, the licence and the manual as text.
# Usage: check_windows_package.sh CPACK_CONFIG SCRATCH VERSION OBJDUMP
set -eu
config=$1
scratch=$2
version=$3
objdump=$4

rm -rf "$scratch"
mkdir -p "$scratch"
cpack --config "$config" -B "$scratch" >/dev/null
zip="$scratch/korvalin-$version-windows-x86_64.zip"
[ -f "$zip" ] || { echo "no package $zip" >&2; exit 1; }
mkdir "$scratch/unpacked"
(cd "$scratch/unpacked" && cmake -E tar xf "$zip")
top="$scratch/unpacked/korvalin-$version-windows-x86_64"

fail=0
for file in korvalin.exe README.md LICENSE.txt korvalin.txt; do
    if [ ! -s "$top/$file" ]; then
        echo "missing from the package: $file" >&2
        fail=1
    fi
done
extra=$(cd "$top" && ls | grep -v -x -e korvalin.exe -e README.md -e LICENSE.txt -e korvalin.txt || true)
if [ -n "$extra" ]; then
    echo "not meant for the package: $extra" >&2
    fail=1
fi
# Only DLLs every Windows has: libstdc++, libgcc and winpthread are linked in.
dlls=$("$objdump" -p "$top/korvalin.exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'a-z' 'A-Z')
for dll in $dlls; do
    case "$dll" in
        KERNEL32.DLL | ADVAPI32.DLL | SETUPAPI.DLL | MSVCRT.DLL | USER32.DLL) ;;
        *)
            echo "korvalin.exe needs $dll beside it" >&2
            fail=1
            ;;
    esac
done
if ! grep -q "^NAME" "$top/korvalin.txt" || grep -q "$(printf '\b')" "$top/korvalin.txt"; then
    echo "the manual is not plain text" >&2
    fail=1
fi
exit $fail
