#!/bin/sh
# The guest's first process: the kernel's filesystems and the drivers the cases need, then
# each line the host sends on the control port is run as a shell command, and its output and
# status sent back, until the host stops the machine.
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /tmp /run/lock
while read -r module; do
    insmod "/modules/$module" || echo "insmod $module failed"
done </modules/order
control=""
while [ -z "$control" ]; do
    for port in /sys/class/virtio-ports/*; do
        [ "$(cat "$port/name" 2>/dev/null)" = control ] && control=/dev/${port##*/}
    done
    [ -n "$control" ] && [ -e "$control" ] || { control=""; sleep 0.1; }
done
exec 3<>"$control"
echo "@@ready" >&3
while read -r command <&3; do
    sh -c "$command" </dev/null >/tmp/output 2>&1
    status=$?
    { cat /tmp/output; echo; echo "@@status $status"; } >&3
done
poweroff -f
