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

# The Windows versions the manifest declares: 10 and 11, 8.1, 8 and 7 (windres doubles the
# quotes of the manifest's text).
supported=$(printf '%s\n' "$resources" | grep -F -e "<supportedOS Id=" || true)
for id in 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a 1f676c76-80e1-4239-95bb-83d0f6d0da78 \
    4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 35138b9a-5d96-4fbd-8e2d-a2440225f93a; do
    printf '%s\n' "$supported" | grep -q -F -e "{$id}" ||
        complain "korvalin.exe's manifest does not declare supportedOS $id"
done

# The program's own icon, the first group: 16, 32 and 48 pixels for lists and the taskbar,
# 256 for large views. windres writes each image's width and height as octal escapes, 256 as 0.
icons=$(printf '%s\n' "$resources" | sed -n '/^1 14 \/\* RT_GROUP_ICON \*\//,/^END/p')
[ -n "$icons" ] || complain "korvalin.exe carries no icon"
for size in 16 32 48 256; do
    side=$(printf '\\%03o' $((size % 256)))
    printf '%s\n' "$icons" | grep -q -F -e "\"$side$side\\000\\000\"" ||
        complain "korvalin.exe's icon has no image of $size pixels"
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
