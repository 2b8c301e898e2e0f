#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking Kelvane need.
# Only packages that are missing are installed, so a second run costs a few dpkg queries.
set -euo pipefail

packages=(
  g++
  cmake
  ninja-build
  pkg-config
  libsimdjson-dev
  libfmt-dev
  libabsl-dev
  libasio-dev
  libcurl4-openssl-dev
  libedit-dev
  # TLS for the server and client mode, and the password hash of the users file; the openssl
  # command makes the README's test certificate, which a test and the bench follow.
  libssl-dev
  openssl
  libgtest-dev
  libgmock-dev
  libsqlite3-dev
  clang-19
  libclang-rt-19-dev
  # The dump's load tests and the bench's server peer: a PostgreSQL 15 server they start
  # themselves, and libpq to talk to it.
  postgresql-15
  libpq-dev
  python3
  # The protected-mode tests put a client in a network namespace of their own (ip netns, veth).
  iproute2
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  if [[ "$status" != "install ok installed" ]]; then
    missing+=("$package")
  fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi

echo "Installing missing packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# The package lists may be stale or absent on a fresh machine: refresh them when a plain
# install cannot find what it needs.
if ! "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"; then
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
