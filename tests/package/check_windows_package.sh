#!/bin/sh
# Makes the Windows zip into a scratch folder and checks what a user unpacks: korvalin.exe
# that needs no DLL beside it and carries its version and manifest, the README, the licence
# and the manual written for Windows, all three with the line ends of Windows.
# Usage: check_windows_package.sh CPACK_CONFIG SCRATCH VERSION OBJDUMP WINDRES
set -eu
config=$1
scratch=$2
version=$3
objdump=$4
windres=$5

rm -rf "$scratch"
mkdir -p "$scratch"
cpack --config "$config" -B "$scratch" >/dev/null
zip="$scratch/korvalin-$version-windows-x86_64.zip"
[ -f "$zip" ] || { echo "no package $zip" >&2; exit 1; }
mkdir "$scratch/unpacked"
(cd "$scratch/unpacked" && cmake -E tar xf "$zip")
top="$scratch/unpacked/korvalin-$version-windows-x86_64"

fail=0
complain() {
    echo "$*" >&2
    fail=1
}

for file in korvalin.exe README.md LICENSE.txt korvalin.txt; do
    [ -s "$top/$file" ] || complain "missing from the package: $file"
done
extra=$(cd "$top" && ls | grep -v -x -e korvalin.exe -e README.md -e LICENSE.txt -e korvalin.txt || true)
[ -z "$extra" ] || complain "not meant for the package: $extra"

# Only DLLs every Windows has: libstdc++, libgcc and winpthread are linked in. None that
# brings user32.dll in (user32, gdi32, setupapi, shell32, winmm...): Windows gives no logoff or
# shutdown event to a console program that has loaded it.
dlls=$("$objdump" -p "$top/korvalin.exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'a-z' 'A-Z')
for dll in $dlls; do
    case "$dll" in
        KERNEL32.DLL | ADVAPI32.DLL | MSVCRT.DLL) ;;
        *) complain "korvalin.exe imports $dll" ;;
    esac
done

# The version information and the manifest, as windres reads them back.
resources=$("$windres" -i "$top/korvalin.exe" -O rc)
for wanted in "VALUE \"ProductName\", \"korvalin\"" "VALUE \"FileVersion\", \"$version\"" \
    "VALUE \"ProductVersion\", \"$version\"" "VALUE \"FileDescription\", \"set a DS1307" \
    "VALUE \"OriginalFilename\", \"korvalin.exe\"" ">UTF-8</activeCodePage>" \
    ">true</longPathAware>"; do
    printf '%s\n' "$resources" | grep -q -F -e "$wanted" || complain "korvalin.exe's resources lack: $wanted"
done

# Text for Notepad: every line ends with CR LF, the last one too.
cr=$(printf '\r')
for file in README.md LICENSE.txt korvalin.txt; do
    if grep -q -v "$cr\$" "$top/$file" || [ "$(tail -c 2 "$top/$file" | od -An -c | tr -d ' ')" != '\r\n' ]; then
        complain "$file has lines that do not end with CR LF"
    fi
done

# The manual is the one for Windows: plain text, without the hyphens a typesetter puts inside
# names (U+2010) and without the Linux manual's devices.
hyphen=$(printf '\342\200\220')
for file in README.md korvalin.txt; do
    ! grep -q "$hyphen" "$top/$file" || complain "$file holds U+2010 hyphens"
done
grep -q "korvalin --port COM3" "$top/korvalin.txt" || complain "the manual shows no COM port"
! grep -q -e "/dev/" -e dialout "$top/korvalin.txt" || complain "the manual is the Linux one"
! grep -q "$(printf '\b')" "$top/korvalin.txt" || complain "the manual is not plain text"
grep -q '^| `TZ` | .*Linux only' "$top/README.md" || complain "the README's TZ does not say Linux only"
exit $fail
