#!/bin/sh
# Builds the guest of the real-kernel tests into FOLDER: kernel, the last of /boot/vmlinuz-*
# whose modules are installed, and initramfs.cpio.gz, a busybox system holding korvalin and the
# driver probe with the libraries they load, a terminfo entry, and the modules of the drivers
# the cases use with what they depend on, in the order to load them.
# Usage: make_initramfs.sh FOLDER KORVALIN PROBE INIT
set -eu
folder=$1
korvalin=$2
probe=$3
init=$4

version=""
for image in /boot/vmlinuz-*; do
    candidate=${image#/boot/vmlinuz-}
    [ -r "$image" ] && [ -f "/lib/modules/$candidate/modules.dep" ] && version=$candidate
done
if [ -z "$version" ]; then
    echo "no readable /boot/vmlinuz-* with its /lib/modules (linux-image-amd64)" >&2
    exit 1
fi
modules=/lib/modules/$version
busybox=$(command -v busybox)

root=$folder/root
rm -rf "$root"
mkdir -p "$root/bin" "$root/modules" "$root/lib/terminfo/l" "$root/etc" "$root/proc" "$root/sys" \
    "$root/dev"
cp "$busybox" "$root/bin/busybox"
for tool in $("$busybox" --list); do
    [ -e "$root/bin/$tool" ] || ln -s busybox "$root/bin/$tool"
done
cp "$korvalin" "$root/bin/korvalin"
cp "$probe" "$root/bin/driver-probe"
# The libraries at the paths the programs ask for.
for library in $(ldd "$korvalin" "$probe" | sed -n 's/.*=> \(\/[^ ]*\).*/\1/p; s/^[[:space:]]*\(\/[^ ]*\) (.*/\1/p' | sort -u); do
    mkdir -p "$root$(dirname "$library")"
    cp -L "$library" "$root$library"
done
cp /lib/terminfo/l/linux "$root/lib/terminfo/l/linux"
echo "root:x:0:0:root:/:/bin/sh" >"$root/etc/passwd"
echo "root:x:0:" >"$root/etc/group"
cp "$init" "$root/init"
chmod +x "$root/init"

# Each module after what it needs: modules.dep lists all that a module needs, what the others
# need last. A driver built into the kernel is not listed and needs nothing.
: >"$root/modules/order"
for module in virtio_pci virtio_console xhci_pci ftdi_sio; do
    pattern=$(echo "$module" | sed 's/[-_]/[-_]/g')
    line=$(grep -E "(^|/)$pattern\.ko(\.[a-z]+)?:" "$modules/modules.dep" || true)
    [ -n "$line" ] || continue
    for path in $(echo "${line#*:}" | tr ' ' '\n' | sed '1!G;h;$!d') "${line%%:*}"; do
        file=$(basename "$path" | sed 's/\.ko.*/.ko/')
        grep -qx "$file" "$root/modules/order" && continue
        case $path in
            *.ko.xz) xz -dc "$modules/$path" >"$root/modules/$file" ;;
            *.ko.gz) gzip -dc "$modules/$path" >"$root/modules/$file" ;;
            *.ko.zst) zstd -qdc "$modules/$path" >"$root/modules/$file" ;;
            *) cp "$modules/$path" "$root/modules/$file" ;;
        esac
        echo "$file" >>"$root/modules/order"
    done
done

(cd "$root" && find . | "$busybox" cpio -o -H newc 2>/dev/null) | gzip -1 >"$folder/initramfs.cpio.gz"
ln -sf "/boot/vmlinuz-$version" "$folder/kernel"
echo "$version"
