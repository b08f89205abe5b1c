#!/usr/bin/env bash
# The main job: build the updater, make a firmware package with the package
# tool that carries this updater, and update a simulated device from it over
# TFTP and a second one over HTTPS; then audit both devices' flash against
# the package.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build=$(pwd)/build/default
devsim=$build/sim/devsim
pkgtool=$build/tools/pkgtool
updater=$build/src/update
work=$(pwd)/demo
device=$work/device
device2=$work/device2
rm -rf "$work"
mkdir -p "$work/parts/oem"

step() { printf '\n== %s\n' "$*"; }

# Only what the demo runs: the updater, the package tool and the simulator
# with its tools and servers.  The compiler's lines go to the log; the
# console shows one line with the build's percentage.
step "build (full output in $work/build.log)"
cmake --preset default >"$work/build.log" 2>&1 || { tail -n 30 "$work/build.log"; exit 1; }
(cmake --build --preset default --target update pkgtool devsim_all >>"$work/build.log" 2>&1 ||
  echo failed >"$work/build.failed") &
builder=$!
while kill -0 "$builder" 2>/dev/null; do
  pct=$(grep -o '^\[ *[0-9]*%\]' "$work/build.log" | tail -n 1 | tr -dc '0-9%' || true)
  printf '\rbuilding update, pkgtool and devsim: %s   ' "${pct:-0%}"
  sleep 1
done
wait "$builder" || true
if [ -e "$work/build.failed" ]; then
  printf '\rbuild failed; the last lines of %s:\n' "$work/build.log"
  tail -n 30 "$work/build.log"
  exit 1
fi
printf '\rbuilding update, pkgtool and devsim: done    \n'

step "components"
head -c $((384 * 1024)) /dev/urandom >"$work/parts/uImage"
head -c $((2 * 1024 * 1024)) /dev/urandom >"$work/parts/program.img"
head -c $((128 * 1024)) /dev/urandom >"$work/parts/activex.img"
# The package carries the updater stripped, as installed: the device copies
# it twice into its RAM, where debug information would be dead weight.
DESTDIR="$work/stage" cmake --install "$build" --prefix /usr --strip --component updater >/dev/null
cp "$work/stage/usr/bin/update" "$work/parts/update"
head -c $((16 * 1024)) /dev/urandom >"$work/parts/bootlogo_non.gz"
# The OEM customisation: pkgtool makes the archive of this directory.
printf '@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:EN\r\n$$\r\n' >"$work/parts/oem/cfginfo.txt"
printf 'PRODUCT:DEMO-NVR\nMAC_ADDRESS:00:00:00:00:00:00\n' >"$work/parts/oem/manuinfo.txt"
head -c $((24 * 1024)) /dev/urandom >"$work/parts/oem/bootlogo_non.gz"
head -c $((64 * 1024)) /dev/urandom >"$work/parts/oem/res.zip"
ls -l "$work/parts" "$work/parts/oem"

step "package"
cat >"$work/parts/manifest" <<'MANIFEST'
inner  = SIMNVR7N128B1016P01
field1 = 01
public = B1016P01
board  = SIM-NVR-B7
component kernel  uImage       0x0 uImage
component program program.img  0x0 program.img
component activex activex.img  0x0 activex.img
component logo_non bootlogo_non.gz
component updater update
component oem     oem
MANIFEST
"$pkgtool" create "$work/parts/manifest" -o "$work/Program.bin"
"$pkgtool" show "$work/Program.bin"

step "signature: a P-256 key pair, the package signed, the signature checked by openssl"
openssl ecparam -name prime256v1 -genkey -noout -out "$work/sign.key"
openssl ec -in "$work/sign.key" -pubout -out "$work/sign.pub" 2>/dev/null
"$pkgtool" sign "$work/Program.bin" --key "$work/sign.key"
openssl dgst -sha256 -verify "$work/sign.pub" -signature "$work/Program.bin.sig" "$work/Program.bin"

# One boot of DEVICE with the servers LIST that runs the updater with the
# remaining words.  While the updater runs, a watcher in the device polls
# the progress file and notes each new value in PROGRESS; a milestone that
# follows the previous one within microseconds (a component the package
# lacks) passes unseen.  Afterwards the boot shows the download statistics
# the updater left for the device's other processes, if any.
# flash_eraseall reports every erase block, each report returning to the
# line's start; only its last one is kept for the log.
watched_update() {
  local dev=$1 servers=$2 progress=$3
  shift 3
  "$devsim" run "$dev" --serve "$servers" --bind "$work" -- bash -c '
    progress=$1
    shift
    rm -f "$progress"
    # The capability file whose languages the update carries over.
    mkdir -p /var/devcap
    echo "<DevCap><UI><ACustomCfg SupportLanguage=\"3,0,0,0\"/><CurLanguage>1</CurLanguage></UI></DevCap>" >/var/devcap/devcap.xml
    ( "$@"; echo "$?" >/tmp/demo_status ) &
    last=
    while [ ! -e /tmp/demo_status ]; do
      # cat takes the whole number in one read; the read builtin, byte by
      # byte, could join two values that the updater wrote in turn.
      v=$(cat /tmp/update_rate.log 2>/dev/null)
      if [ -n "$v" ] && [ "$v" != "$last" ]; then
        echo "$v" >>"$progress"
        last=$v
      fi
    done
    wait
    read -r status </tmp/demo_status
    v=$(cat /tmp/update_rate.log 2>/dev/null)
    [ "$v" = "$last" ] || echo "$v" >>"$progress"
    echo "update exit status: $status"
    if [ -e /tmp/download_stat.log ]; then
      echo "download statistics (/tmp/download_stat.log): $(cat /tmp/download_stat.log)"
    fi
    exit "$status"
  ' demo "$progress" "$@" </dev/null 2>&1 |
    sed -E 's/(\rErasing [^.]*complete\.)*\r(Erasing [^.]*complete\.)/\2/g'
}

# A new simulated device trusting the key (its pauses twenty times
# shorter) with the package and its signature in its server directory.  A
# recorder's configuration file system holds the directory of the update
# record; a new simulated device starts with it empty.
new_device() {
  "$devsim" create "$1" --updater "$updater" --sleep-scale 0.05 --trust "$work/sign.pub"
  "$devsim" serve "$1" "$work/Program.bin" "$work/Program.bin.sig"
  "$devsim" run "$1" -- mkdir -p /var/runtime/log
}

step "simulated device trusting the key, the package and its signature on its TFTP server"
new_device "$device"
"$devsim" run "$device" -- "$updater" -v

step "in the device: update -tftp 127.0.0.1 all -wait"
watched_update "$device" tftp "$work/progress" "$updater" -tftp 127.0.0.1 all -wait

step "progress: the values the watcher saw in /tmp/update_rate.log"
tr '\n' ' ' <"$work/progress"
echo

step "the next boot: the update record"
"$devsim" run "$device" -- cat /var/runtime/log/update_record.log

step "device tools the update called"
"$devsim" journal "$device" | grep -E '"tool":"(tftp|nandwrite|busybox|flash_tool|loadtools)"'
echo "flash violations: $("$devsim" violations "$device" | wc -l)"

step "the OEM configuration the device's loadtools stored"
"$devsim" kept "$device" loadtools CfgInfo | od -c | head -5

step "pkgtool audit: the device's flash and store against the package"
"$pkgtool" audit "$work/Program.bin" --device "$device"
"$pkgtool" audit "$work/Program.bin" --device "$device" --json
echo "every component in the package matches, customisation applied; device state kept in $device"

step "a second device trusting the key, the same package and signature on its HTTPS server (nginx, a test authority the device trusts)"
new_device "$device2"

step "in the second device: update -mycloud https://127.0.0.1/Program.bin all -wait"
watched_update "$device2" https "$work/progress2" \
  "$updater" -mycloud https://127.0.0.1/Program.bin all -wait

step "progress: the download fills the first half of the scale, the installation the second"
tr '\n' ' ' <"$work/progress2"
echo

step "pkgtool audit: the second device's flash and store against the package"
"$pkgtool" audit "$work/Program.bin" --device "$device2"
echo "every component in the package matches, customisation applied; device state kept in $device2"
