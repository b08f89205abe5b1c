#!/usr/bin/env bash
# The real-kernel tier: asks the same MTD questions of the Linux kernel's
# NAND simulator (nandsim, in a virtual machine under QEMU's TCG with
# Debian's kernel) and of a simulated device, and prints both answers side
# by side; exit 1 when they differ.  Not part of scripts/test.sh.  Skipped,
# with exit status 0, where qemu-system-x86_64 is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

qemu=$(command -v qemu-system-x86_64 || true)
if [ -z "$qemu" ]; then
  echo "kernel tier: skipped: qemu-system-x86_64 is missing" \
    "(apt-get install --no-install-recommends qemu-system-x86)"
  exit 0
fi

cmake --preset default >/dev/null
cmake --build --preset default --target kernel_tier
build=$(pwd)/build/default
work=$build/kernel-tier
mkdir -p "$work"

# Debian's current kernel package, unpacked rather than installed
# (installing it would pull in an init system and boot loader hooks).
kernel_pkg=$(apt-cache depends linux-image-amd64 2>/dev/null |
  awk '/Depends: linux-image-[0-9]/ { print $2; exit }')
if [ -z "$kernel_pkg" ]; then
  echo "kernel tier: no linux-image-amd64 in the package lists (apt-get update first)" >&2
  exit 1
fi
if [ ! -d "$work/$kernel_pkg" ]; then
  (cd "$work" && apt-get download -q "$kernel_pkg" >/dev/null)
  dpkg-deb -x "$work/${kernel_pkg}"_*.deb "$work/$kernel_pkg"
fi
release=${kernel_pkg#linux-image-}
kroot=$work/$kernel_pkg
mods=$kroot/lib/modules/$release/kernel

# The applets' updater with the libraries it loads, at their own paths.
updater=$build/src/update
# The chip's block 1 (128 KiB on) is bad: one image ends before it, the
# other reaches into it.
head -c $((100 * 1024)) /dev/urandom >"$work/image"
head -c $((300 * 1024)) /dev/urandom >"$work/image_across_bad"
libs=()
for lib in $(ldd "$updater" | grep -o '/[^ ]*'); do
  libs+=("${lib#/}=$lib")
done
"$build/tests/kernel/initramfs_pack" "$work/initramfs" \
  dir:proc dir:sys dir:dev dir:modules dir:tmp dir:var dir:var/log \
  dir:lib dir:lib64 dir:lib/x86_64-linux-gnu "${libs[@]}" \
  "update=$updater" "image=$work/image" "image_across_bad=$work/image_across_bad" \
  "init=$build/tests/kernel/kernel_init" \
  "modules/mtd.ko=$mods/drivers/mtd/mtd.ko" \
  "modules/bch.ko=$mods/lib/bch.ko" \
  "modules/nandcore.ko=$mods/drivers/mtd/nand/nandcore.ko" \
  "modules/nand.ko=$mods/drivers/mtd/nand/raw/nand.ko" \
  "modules/nandsim.ko=$mods/drivers/mtd/nand/raw/nandsim.ko"

echo "== the kernel's answers (nandsim under QEMU, TCG)"
# The machine powers itself off; a kernel that panics stops at once.
"$qemu" -accel tcg -m 512 -nographic -no-reboot -serial mon:stdio -nic none \
  -kernel "$kroot/boot/vmlinuz-$release" -initrd "$work/initramfs" \
  -append "console=ttyS0 panic=-1 loglevel=0" </dev/null >"$work/console.log" || true
# What the probe printed, between the machine's own lines.
# The firmware's screen codes may share the first line.
tr -d '\r' <"$work/console.log" | sed -n '/kernel-tier: modules loaded$/,/^kernel-tier: done$/p' |
  sed '1d;$d' >"$work/kernel.log"
if ! grep -q '^kernel-tier: done' "$work/console.log"; then
  echo "kernel tier: the virtual machine did not finish its questions:" >&2
  tail -n 20 "$work/console.log" >&2
  exit 1
fi

echo "== the simulator's answers (nand device, block 1 of the chip bad)"
"$build/sim/devsim" exec --bad mtd0:1 -- "$build/tests/kernel/mtd_probe" /dev/mtd0 \
  "$updater" "$work/image" "$work/image_across_bad" 2>&1 | tr -d '\r' >"$work/sim.log"

# "probe Q: A" lines, and "applet NAME: status N" as question "applet NAME".
answers() { sed -n -e 's/^probe //p' -e 's/^\(applet [a-z_ ]*\): /\1: /p' "$1"; }
answers "$work/kernel.log" >"$work/kernel.answers"
answers "$work/sim.log" >"$work/sim.answers"
status=0
printf '%-45s | %-40s | %s\n' "question" "kernel" "simulator"
while IFS= read -r line; do
  q=${line%%: *}
  k=${line#*: }
  s=$(grep -F "$q: " "$work/sim.answers" | head -n 1)
  s=${s#*: }
  mark=""
  if [ "$k" != "$s" ]; then mark="  <- differs"; status=1; fi
  printf '%-45s | %-40s | %s%s\n' "$q" "$k" "$s" "$mark"
done <"$work/kernel.answers"
# The applets' own console text, whole.
if diff <(grep -v -e '^probe ' -e '^applet ' "$work/kernel.log") \
  <(grep -v -e '^probe ' -e '^applet ' "$work/sim.log") >"$work/console.diff"; then
  echo "the applets' console text: the same"
else
  echo "the applets' console text differs ($work/console.diff)"
  status=1
fi
exit "$status"
