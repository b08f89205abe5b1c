#!/usr/bin/env bash
# The main job: build the updater, make a firmware package with the package
# tool, and show it on a simulated device: the device's version report, the
# package checked inside the device, and its kernel written into the kernel
# partition with the updater's own flash applets.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default

build=$(pwd)/build/default
devsim=$build/sim/devsim
pkgtool=$build/tools/pkgtool
updater=$build/src/update
work=$(pwd)/demo
rm -rf "$work"
mkdir -p "$work/parts/oem"

step() { printf '\n== %s\n' "$*"; }

step "components"
head -c $((384 * 1024)) /dev/urandom >"$work/parts/uImage"
head -c $((2 * 1024 * 1024)) /dev/urandom >"$work/parts/program.img"
head -c $((128 * 1024)) /dev/urandom >"$work/parts/activex.img"
cp "$updater" "$work/parts/update"
echo "oem=demo" >"$work/parts/oem/oem.cfg"
tar -czf "$work/parts/oem.tgz" -C "$work/parts/oem" .
ls -l "$work/parts"

step "package"
cat >"$work/parts/manifest" <<'MANIFEST'
inner  = SIMNVR7N128B1016P01
field1 = 01
public = B1016P01
board  = SIM-NVR-B7
component kernel  uImage       0x0 uImage
component program program.img  0x0 program.img
component activex activex.img  0x0 activex.img
component updater update
component oem     oem.tgz
MANIFEST
"$pkgtool" create "$work/parts/manifest" -o "$work/Program.bin"
"$pkgtool" show "$work/Program.bin"

step "simulated device"
"$devsim" create "$work/device" --updater "$updater"
"$devsim" parts "$work/device"
"$devsim" serve "$work/device" "$work/Program.bin"

step "in the device: version report, package check, kernel written with the applets"
"$devsim" run "$work/device" --bind "$work" -- /bin/sh -c "
  set -e
  $updater -v
  cp /.devsim/server/Program.bin /tmp/Program.bin
  $pkgtool verify /tmp/Program.bin
  $pkgtool extract /tmp/Program.bin 3 /tmp/uImage
  $updater flash_eraseall /dev/mtd4
  $updater flashcp /tmp/uImage /dev/mtd4
"

step "after the run"
"$devsim" dump "$work/device" mtd4 "$work/mtd4.bin"
if cmp -n "$(stat -c %s "$work/parts/uImage")" "$work/parts/uImage" "$work/mtd4.bin"; then
  echo "mtd4 holds the package's kernel"
else
  echo "mtd4 differs from the package's kernel" >&2
  exit 1
fi
echo "flash violations: $("$devsim" violations "$work/device" | wc -l)"
echo "device state kept in $work/device"
