#!/usr/bin/env bash
# The fleet rehearsal: one package installed on many simulated devices at
# once, all fetching from one server device (its nginx over HTTP, its TFTP
# server), some given a fault; then a table of outcomes per device
# with pkgtool audit's verdict.  See "The fleet rehearsal" in sim/README.md.
#
#   scripts/fleet.sh [--devices N] [--first I] [--fault I=KIND]...
#                    [--package NEW.bin --old OLD.bin] [--build DIR] [--work DIR]
#                    [--sleep-scale F] [--jobs J]
#
# Needs root (the devices share the server device's network) and a build of
# devsim, pkgtool, update and http_fault_server (cmake --build --preset default).
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: scripts/fleet.sh [options]
  --devices N         devices in the fleet (default 50)
  --first I           the first device's number (default 1): a machine's share
                      of a larger rehearsal is devices I to I+N-1
  --fault I=KIND      give device I a fault (repeatable; without any, every
                      device whose number is a multiple of 5 gets one of
                      tool:nandwrite, stall, refuse, tool:tftp in turn):
                        tool:NAME[:N]  the device tool NAME fails its next N
                                       calls (default always); a device
                                       given tool:tftp fetches by TFTP
                        stall          the device downloads over HTTP through
                                       a link that stalls before the first byte
                        refuse         the device already runs a newer version
                                       and refuses the package
  --package NEW.bin   the package to rehearse, with --old OLD.bin, the package
                      every device runs before (default: a pair made here)
  --build DIR         the build tree (default build/default)
  --work DIR          where the devices and logs go (default fleet/; removed first)
  --sleep-scale F     the devices' sleep scale (default 0.01)
  --jobs J            devices prepared at a time before the rehearsal (default 6)
USAGE
}

repo=$(cd "$(dirname "$0")/.." && pwd)
devices=50
first=1
build=$repo/build/default
work=$repo/fleet
scale=0.01
jobs=6
new_pkg=
old_pkg=
declare -A fault=()
while [ $# -gt 0 ]; do
  case $1 in
    --devices) devices=$2; shift 2 ;;
    --first) first=$2; shift 2 ;;
    --fault) fault[${2%%=*}]=${2#*=}; shift 2 ;;
    --package) new_pkg=$(realpath "$2"); shift 2 ;;
    --old) old_pkg=$(realpath "$2"); shift 2 ;;
    --build) build=$(realpath "$2"); shift 2 ;;
    --work) work=$(realpath -m "$2"); shift 2 ;;
    --sleep-scale) scale=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
[[ $devices =~ ^[1-9][0-9]*$ ]] || { echo "fleet: --devices takes a number" >&2; exit 2; }
[[ $first =~ ^[1-9][0-9]*$ ]] || { echo "fleet: --first takes a number" >&2; exit 2; }
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "fleet: --jobs takes a number" >&2; exit 2; }
last=$((first + devices - 1))
if { [ -n "$new_pkg" ] && [ -z "$old_pkg" ]; } || { [ -z "$new_pkg" ] && [ -n "$old_pkg" ]; }; then
  echo "fleet: --package and --old go together" >&2
  exit 2
fi
for i in "${!fault[@]}"; do
  if ! [[ $i =~ ^[0-9]+$ ]] || ((i < first || i > last)); then
    echo "fleet: --fault $i=${fault[$i]}: no device $i" >&2
    exit 2
  fi
  case ${fault[$i]} in
    stall | refuse | tool:?*) ;;
    *) echo "fleet: --fault $i=${fault[$i]}: no such fault" >&2; exit 2 ;;
  esac
done
if [ ${#fault[@]} -eq 0 ]; then
  kinds=(tool:nandwrite stall refuse tool:tftp)
  for ((i = (first + 4) / 5 * 5; i <= last; i += 5)); do fault[$i]=${kinds[$(((i / 5 - 1) % 4))]}; done
fi
# 77: what test drivers take for "skipped".
if [ "$(id -u)" != 0 ]; then
  echo "fleet: needs root: the devices join the server device's network" >&2
  exit 77
fi

devsim=$build/sim/devsim
pkgtool=$build/tools/pkgtool
updater=$build/src/update
fault_server=$build/tests/http_fault_server
for tool in "$devsim" "$pkgtool" "$updater" "$fault_server"; do
  [ -x "$tool" ] || { echo "fleet: $tool is missing; build first" >&2; exit 2; }
done

# Only a directory this script made is removed.
if [ -e "$work" ] && [ -n "$(ls -A "$work")" ] && [ ! -e "$work/.fleet" ]; then
  echo "fleet: $work holds files of something else; refused" >&2
  exit 2
fi
rm -rf "$work"
mkdir -p "$work"/{packages/new,packages/old,devices,logs,shared}
touch "$work/.fleet"
t_start=$(date +%s.%N)

step() { printf '== %s\n' "$*"; }
name_of() { printf 'd%02d' "$1"; }

# The pair of packages: the same board, two versions, the build's updater
# carried in both.
make_package() {
  local dir=$1 version=$2
  mkdir -p "$dir/parts"
  head -c $((384 * 1024)) /dev/urandom >"$dir/parts/uImage"
  head -c $((2 * 1024 * 1024)) /dev/urandom >"$dir/parts/program.img"
  head -c $((128 * 1024)) /dev/urandom >"$dir/parts/activex.img"
  cp "$updater" "$dir/parts/update"
  cat >"$dir/parts/manifest" <<MANIFEST
inner  = SIMNVR7N128${version}
field1 = 01
public = ${version}
board  = SIM-NVR-B7
component kernel  uImage       0x0 uImage
component program program.img  0x0 program.img
component activex activex.img  0x0 activex.img
component updater update
MANIFEST
  "$pkgtool" create "$dir/parts/manifest" -o "$dir/Program.bin" >/dev/null
}

step "packages"
if [ -n "$new_pkg" ]; then
  cp "$new_pkg" "$work/packages/new/Program.bin"
  cp "$old_pkg" "$work/packages/old/Program.bin"
else
  make_package "$work/packages/old" B1016P01
  make_package "$work/packages/new" B1017P01
fi
new=$work/packages/new/Program.bin
old=$work/packages/old/Program.bin
"$pkgtool" show "$old" | head -n 1 | sed 's/^/old: /'
"$pkgtool" show "$new" | head -n 1 | sed 's/^/new: /'

# How device I fetches: TFTP and HTTP in turn, a stalled device over HTTP
# through its own fault server on the server device.  (HTTPS would need
# each device to trust the server's test authority, which devsim gives
# only to the device that runs nginx.)
fetch_of() {
  if [ "${fault[$1]:-}" = stall ]; then
    echo stall
  elif [[ ${fault[$1]:-} == tool:tftp* ]]; then
    echo tftp
  else
    local kinds=(tftp http)
    echo "${kinds[$((($1 - 1) % 2))]}"
  fi
}
stall_port() { echo $((8000 + $1)); }

# Each device runs the old package first, installed from a local directory.
# A device that refuses the package reports a version newer than any, so
# its old package goes in forced.
prepare_device() {
  local i=$1 dev version=() force=()
  dev=$work/devices/$(name_of "$i")
  if [ "${fault[$i]:-}" = refuse ]; then
    version=(--version $'PUB:B9999P99\nNEW:B9999P99\nINN:SIMNVR7N128B9999P99\nBUILD:2024-05-06 12:00:00')
    force=(-f)
  fi
  "$devsim" create "$dev" --updater "$updater" --sleep-scale "$scale" "${version[@]}"
  # The update record's directory, as on a recorder's configuration file system.
  "$devsim" run "$dev" -- mkdir -p /var/runtime/log
  (cd "$work/packages/old" &&
    "$devsim" run "$dev" -- "$updater" -local "$work/packages/old" all -wait "${force[@]}") \
    >"$work/logs/$(name_of "$i").old.log" 2>&1 </dev/null
  "$pkgtool" audit "$old" --device "$dev" >/dev/null ||
    { echo "fleet: $(name_of "$i") did not take the old package" >&2; return 1; }
  case ${fault[$i]:-} in
    tool:*)
      local what=${fault[$i]#tool:}
      local tool=${what%%:*} count=always
      [ "$what" = "$tool" ] || count=${what#*:}
      "$devsim" fail "$dev" "$tool" "$count"
      ;;
  esac
}

step "$devices devices with the old package ($jobs at a time)"
running=0
for ((i = first; i <= last; i++)); do
  prepare_device "$i" &
  if ((++running >= jobs)); then
    wait -n
    ((running--))
  fi
done
while ((running > 0)); do
  wait -n
  ((running--))
done

# The server device: nginx, TFTP and one fault server
# per stalled device, all on its loopback, which the devices share.  It
# runs until its standard input closes.
stall_ports=()
for i in "${!fault[@]}"; do
  [ "${fault[$i]}" = stall ] && stall_ports+=("$(stall_port "$i")")
done
server=$work/server
server_pid=
sampler_pid=
stop_fifo=$work/shared/server.stop
cleanup() {
  exec 9>&- 2>/dev/null || true
  [ -z "$sampler_pid" ] || kill "$sampler_pid" 2>/dev/null || true
  [ -z "$server_pid" ] || wait "$server_pid" 2>/dev/null || true
}
trap cleanup EXIT

step "server device: nginx, TFTP and ${#stall_ports[@]} stalling link(s)"
"$devsim" create "$server"
"$devsim" serve "$server" "$new"
mkfifo "$stop_fifo"
# shellcheck disable=SC2016 # the device's shell expands them
"$devsim" run "$server" --serve tftp,http --bind "$work/shared" -- sh -c '
  shared=$1 fault_server=$2
  shift 2
  for port in "$@"; do
    "$fault_server" "$port" /.devsim/server "/tmp/fault.$port.log" stall:0 &
  done
  for port in "$@"; do
    while [ ! -e "/tmp/fault.$port.log" ]; do :; done
  done
  echo ready
  read -r _
  cp /run/devsim-servers/web/access.log "$shared/access.log"
  cat /tmp/fault.*.log >"$shared/fault.log" 2>/dev/null
  exit 0
' server "$work/shared" "$fault_server" "${stall_ports[@]}" <"$stop_fifo" >"$work/logs/server.log" 2>&1 &
server_pid=$!
exec 9>"$stop_fifo"
until grep -qx ready "$work/logs/server.log"; do
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "fleet: the server device ended:" >&2
    cat "$work/logs/server.log" >&2
    exit 1
  fi
  sleep 0.05
done

# The server device's network: that of the first process below its
# launcher whose network is not this one's.
server_network() {
  local own queue=("$server_pid") p
  own=$(readlink /proc/self/ns/net)
  while [ ${#queue[@]} -gt 0 ]; do
    p=${queue[0]}
    queue=("${queue[@]:1}")
    local ns
    ns=$(readlink "/proc/$p/ns/net" 2>/dev/null) || continue
    if [ "$ns" != "$own" ]; then
      echo "/proc/$p/ns/net"
      return 0
    fi
    # shellcheck disable=SC2207
    queue+=($(cat /proc/"$p"/task/*/children 2>/dev/null))
  done
  return 1
}
net=$(server_network) || { echo "fleet: cannot find the server device's network" >&2; exit 1; }

# The machine's memory in use (total less available), sampled through the
# rehearsal; the largest value is its peak.
mem_used_kib() {
  awk '/^MemTotal:/ {t = $2} /^MemAvailable:/ {a = $2} END {print t - a}' /proc/meminfo
}
mem_before=$(mem_used_kib)
(
  peak=0
  while :; do
    used=$(mem_used_kib)
    ((used > peak)) && peak=$used && echo "$peak" >"$work/shared/mem.peak"
    sleep 0.1
  done
) &
sampler_pid=$!

command_of() {
  local i=$1
  case $(fetch_of "$i") in
    tftp) echo "$updater -tftp 127.0.0.1 all -wait" ;;
    http) echo "$updater -mycloud http://127.0.0.1/Program.bin all -wait" ;;
    stall) echo "$updater -mycloud http://127.0.0.1:$(stall_port "$i")/Program.bin all -wait" ;;
  esac
}

# A stalled device's sleeps are scaled less: its watch gives up after ten
# minutes without progress, libcurl after 30 s without a byte, and that
# order must hold as on a real device.
stall_scale=$(awk -v s="$scale" 'BEGIN {print (s > 0.1 ? s : 0.1)}')
run_options_of() {
  [ "${fault[$1]:-}" != stall ] || echo "--sleep-scale $stall_scale"
}

seconds() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.1f", b - a}'; }

step "rehearsal: $devices devices at once"
t_rehearsal=$(date +%s.%N)
pids=()
for ((i = first; i <= last; i++)); do
  name=$(name_of "$i")
  # shellcheck disable=SC2046
  (status=0 t0=$(date +%s.%N)
    # shellcheck disable=SC2046,SC2016 # words split on purpose; the device's shell expands
    "$devsim" run "$work/devices/$name" --net "$net" $(run_options_of "$i") -- sh -c '
    "$@"
    status=$?
    echo "fleet: progress $(cat /tmp/update_rate.log 2>/dev/null)"
    exit "$status"
  ' device $(command_of "$i") </dev/null >"$work/logs/$name.log" 2>&1 || status=$?
    echo "$status $(seconds "$t0" "$(date +%s.%N)")" >"$work/logs/$name.status") &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
t_end=$(date +%s.%N)
kill "$sampler_pid" 2>/dev/null || true
wait "$sampler_pid" 2>/dev/null || true
sampler_pid=
mem_peak=$(cat "$work/shared/mem.peak" 2>/dev/null || echo "$mem_before")
exec 9>&-
wait "$server_pid" || true
server_pid=

# "match", or the components that differ.
audit_of() {
  local out
  if out=$("$pkgtool" audit "$1" --device "$2" 2>&1); then
    echo match
  else
    local bad
    bad=$(awk '$3 == "differs" || $3 == "outside" {printf "%s%s", sep, $1; sep = ","}' <<<"$out")
    echo "differs:${bad:-?}"
  fi
}

# The first failure the device's updater reported, and its last error code.
reported_of() {
  local first code
  first=$(grep -v -e '^fleet: ' -e 'no process found$' "$1" |
    grep -i -m 1 -E 'fail|error|refus|not need' | tr -d '\r' | cut -c 1-70)
  code=$(grep -o '^err:-\?[0-9]*' "$1" | tail -n 1)
  echo "${first:-no failure message}${code:+ ($code)}"
}

# The faults that strike before anything is erased: the device must keep
# its old firmware whole.
before_erase() {
  case $1 in
    stall | refuse | tool:tftp*) return 0 ;;
    *) return 1 ;;
  esac
}

step "outcomes"
fmt='%-4s %-6s %-16s %-5s %-5s %-5s %-32s %-32s %s\n'
# shellcheck disable=SC2059
printf "$fmt" DEV FETCH FAULT EXIT RATE SECS "AUDIT NEW" "AUDIT OLD" "RESULT / REPORTED"
unexpected=0
for ((i = first; i <= last; i++)); do
  name=$(name_of "$i")
  dev=$work/devices/$name
  log=$work/logs/$name.log
  read -r status secs <"$work/logs/$name.status"
  rate=$(sed -n 's/^fleet: progress //p' "$log")
  audit_new=$(audit_of "$new" "$dev")
  audit_old=-
  kind=${fault[$i]:-}
  result=ok
  if [ -z "$kind" ]; then
    [ "$status" = 0 ] && [ "$audit_new" = match ] || result="UNEXPECTED: not updated, see logs/$name.log"
  else
    audit_old=$(audit_of "$old" "$dev")
    if [ "$status" = 0 ]; then
      result="UNEXPECTED: the fault did not strike"
    elif before_erase "$kind"; then
      [ "$audit_old" = match ] || result="UNEXPECTED: old firmware damaged"
    fi
    [ "$result" != ok ] || result="ok: $(reported_of "$log")"
  fi
  # A success reported over flash that does not hold the package is a lie.
  if [ "$status" = 0 ] && [ "$audit_new" != match ]; then result="UNEXPECTED: success over $audit_new"; fi
  [[ $result == UNEXPECTED* ]] && unexpected=$((unexpected + 1))
  # shellcheck disable=SC2059
  printf "$fmt" "$name" "$(fetch_of "$i")" "${kind:--}" "$status" "${rate:--}" "$secs" "$audit_new" "$audit_old" "$result"
done

echo
echo "faulted: ${#fault[@]} of $devices; unexpected outcomes: $unexpected"
echo "wall time: rehearsal $(seconds "$t_rehearsal" "$t_end") s (all $devices devices at once), whole run $(seconds "$t_start" "$(date +%s.%N)") s"
echo "machine memory in use: peak $((mem_peak / 1024)) MiB during the rehearsal, $((mem_before / 1024)) MiB before it (+$(((mem_peak - mem_before) / 1024)) MiB)"
echo "server requests: $(wc -l <"$work/shared/access.log" 2>/dev/null || echo 0) to nginx; logs in $work/logs"
[ "$unexpected" = 0 ]
