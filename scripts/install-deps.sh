#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and the demo need.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git clang-format
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libssl-dev openssl libmxml-dev nlohmann-json3-dev libcli11-dev libcrypt-dev zlib1g-dev
  u-boot-tools
  tftpd-hpa vsftpd nginx-light ca-certificates
  unzip
  iproute2 util-linux coreutils procps psmisc
)

# The device's processor, 32-bit ARM with hard float: Debian's cross
# compiler, qemu-arm to run its unit tests, and the armhf builds of the
# libraries the updater and its tests link, with the C++ runtime that the
# emulated loader looks for (Debian's multiarch).  A library the updater
# comes to link goes into armhf_packages as well.  Both lists
# go in without recommended packages: qemu-user would bring qemu-user-binfmt,
# which registers the emulator with the host kernel for every ARM program.
cross_packages=(g++-arm-linux-gnueabihf qemu-user)
armhf_packages=(libcurl4-openssl-dev libssl-dev libmxml-dev zlib1g-dev libgtest-dev libstdc++6)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
missing_cross=()
for p in "${cross_packages[@]}"; do installed "$p" || missing_cross+=("$p"); done
for p in "${armhf_packages[@]}"; do installed "$p:armhf" || missing_cross+=("$p:armhf"); done
if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  "${sudo_cmd[@]}" dpkg --add-architecture armhf
fi
# The TFTP, FTP and HTTP servers run only inside simulated devices: their packages
# must not leave host daemons listening.  While installing, a policy that
# forbids service starts is put in place unless one is there already.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ "${#missing[@]}" -gt 0 ] || [ "${#missing_cross[@]}" -gt 0 ]; then
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
    "${sudo_cmd[@]}" chmod 755 "$policy"
    own_policy=1
    # Removed again however the install ends.
    trap '"${sudo_cmd[@]}" rm -f "$policy"' EXIT
  fi
  "${sudo_cmd[@]}" apt-get update -qq
  if [ "${#missing[@]}" -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
  if [ "${#missing_cross[@]}" -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
      "${missing_cross[@]}" >/dev/null
  fi
  if [ "$own_policy" -eq 1 ]; then
    "${sudo_cmd[@]}" rm -f "$policy"
    trap - EXIT
  fi
fi
for service in tftpd-hpa vsftpd nginx; do
  if command -v systemctl >/dev/null && [ -d /run/systemd/system ]; then
    "${sudo_cmd[@]}" systemctl disable --now "$service" >/dev/null 2>&1 || true
  elif [ -x "/etc/init.d/$service" ]; then
    "${sudo_cmd[@]}" "/etc/init.d/$service" stop >/dev/null 2>&1 || true
    "${sudo_cmd[@]}" update-rc.d "$service" disable >/dev/null 2>&1 || true
  fi
done
