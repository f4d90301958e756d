#!/usr/bin/env bash
# The shipped Wireshark dissector reads traces that quorvel-cli saved: tshark (Debian's package,
# installed here when missing) loads tools/wireshark/gbt20999.lua and must print the frame types
# and item counts of the exchanges, over UDP (heuristic) and over a serial line (link type 147).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-$PWD/build/bin}
lua=$PWD/tools/wireshark/gbt20999.lua
export DEBIAN_FRONTEND=noninteractive

if ! command -v tshark >/dev/null; then
  apt-get install -y -qq --no-install-recommends tshark >/dev/null 2>&1 || true
fi
if ! command -v tshark >/dev/null; then
  echo "SKIPPED: tshark is not installed and could not be installed (apt-get install tshark)"
  exit 0
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]+"${pids[@]}"}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Starts quorvel-sim with the arguments given; sets $endpoint to its first endpoint line's
# address once the line is there.
start_sim() {
  local out=$work/sim.$RANDOM
  "$bin/quorvel-sim" "$@" >"$out" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 200); do
    endpoint=$(awk 'NR==1 {print $2}' "$out")
    [[ -n $endpoint ]] && return 0
    sleep 0.05
  done
  echo "trace_tshark_test: quorvel-sim did not start" >&2
  exit 1
}

fields() {
  tshark -X lua_script:"$lua" -r "$1" -T fields -E separator=' ' "${@:2}" 2>/dev/null
}

expect() {
  local what=$1 want=$2 got=$3
  if [[ $got != "$want" ]]; then
    printf 'trace_tshark_test: %s\n--- expected\n%s\n--- got\n%s\n' "$what" "$want" "$got" >&2
    exit 1
  fi
}

# UDP: a free port chosen by the system, one controller there.
port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
start_sim --udp "127.0.0.1:$port"
"$bin/quorvel-cli" --udp "$endpoint" --id 7 --trace "$work/udp.pcap" ReadPlan '[1]' >/dev/null
expect "UDP frame types and item counts" "0x10 1 7
0x20 1 7
0x10 1 7
0x20 1 7" "$(fields "$work/udp.pcap" -e gbt20999.type -e gbt20999.items -e gbt20999.controller)"
expect "UDP item addresses, names and CRC checks" "9.2.6.1 plan 1
9.2.6.1 plan 1
9.2.7.1 plan 1
9.2.7.1 plan 1" "$(fields "$work/udp.pcap" -e gbt20999.item.address -e gbt20999.item.name -e gbt20999.crc.good)"
expect "UDP ports of the controller" "$port
$port
$port
$port" "$(tshark -r "$work/udp.pcap" -T fields -e udp.dstport -e udp.srcport 2>/dev/null | awk -v p="$port" '{print ($1==p ? $1 : $2)}')"

# An error reply is still a frame: the heuristic takes it and names its type.
start_sim --udp "127.0.0.1:$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')" --error-replies
"$bin/quorvel-cli" --udp "$endpoint" --trace "$work/refused.pcap" ReadDeviceVersion >/dev/null || true
expect "an error reply" "query
query error reply" "$(tshark -X lua_script:"$lua" -r "$work/refused.pcap" -T fields -e _ws.col.Info 2>/dev/null | sed 's/,.*//')"

# Serial: a pseudo-terminal line with a 55 55 preamble and a wrong CRC in every reply.
start_sim --pty --preamble --corrupt-crc
"$bin/quorvel-cli" --serial "$endpoint" --trace "$work/serial.pcap" ReadDeviceVersion >/dev/null 2>&1 || true
expect "serial frames: type, items, preamble, CRC check" "0x10 1  1
0x20 1 5555 0" "$(fields "$work/serial.pcap" -e gbt20999.type -e gbt20999.items -e gbt20999.preamble -e gbt20999.crc.good)"

echo "trace_tshark_test: the dissector decoded every saved trace"
