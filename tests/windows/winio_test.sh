#!/usr/bin/env bash
# The Windows client and simulator under wine, each against the native other side:
#   - quorvel-cli.exe against the native simulator over UDP: a read, a write, backup, diff, restore;
#   - quorvel-cli.exe over a serial line: wine's COM12 (a number past 9, which opens only by its
#     \\.\ name) is the native simulator's pseudo-terminal (wine maps a COM port to the device
#     its HKLM\Software\Wine\Ports key names when its server starts);
#   - the native client against quorvel-sim.exe over UDP, and over a serial line when socat is
#     there to join two pseudo-terminals into a null-modem cable (quorvel-sim.exe on COM2).
# Where wine behaves unlike Windows the check is left out by name, with the reason.
#
#   tests/windows/winio_test.sh NATIVE_BIN WINDOWS_BIN
# tests/windows/run.sh sets up the wine prefix and keeps one wine server up; run alone, this
# script uses build-windows/wine the same way.
set -euo pipefail
native=$(realpath "$1")
windows=$(realpath "$2")
export WINEPREFIX=${WINEPREFIX:-$(dirname "$windows")/wine}
export WINEDEBUG=${WINEDEBUG:--all}
# Wine reads a Linux program's arguments in the locale's character set.
export LC_ALL=C.UTF-8
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
wine=$(command -v wine || command -v wine64)

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]+"${pids[@]}"}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

failures=0
pass() { echo "ok    $1"; }
fail_check() { echo "FAIL  $1: $2" >&2; failures=$((failures + 1)); }
skip() { echo "skip  $1: $2"; }
# check NAME ACTUAL EXPECTED
check() {
  if [[ $2 == "$3" ]]; then pass "$1"; else fail_check "$1" "got '$2', want '$3'"; fi
}

# Windows programs end their lines with CR LF; the checks compare the text.
win() { "$wine" "$@" </dev/null 2>"$work/win.err" | tr -d '\r'; }
winStatus() {
  "$wine" "$@" </dev/null >"$work/win.out" 2>"$work/win.err" && echo 0 || echo $?
}

# Waits up to $2 seconds for a line matching $3 in file $1 and prints it.
wait_line() {
  local file=$1 seconds=$2 pattern=$3 line=""
  for ((i = 0; i < seconds * 10; i++)); do
    line=$(tr -d '\r' <"$file" 2>/dev/null | grep -m1 -E "$pattern" || true)
    [[ -n $line ]] && { echo "$line"; return 0; }
    sleep 0.1
  done
  return 1
}

# start_sim NAME PROGRAM ARGS...: starts a simulator with its endpoint lines in NAME.out.
start_sim() {
  local name=$1
  shift
  "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null &
  pids+=($!)
}

# Points wine's COM port $1 at device $2; the mapping is made when the wine server starts.
map_port() {
  "$wine" reg add 'HKLM\Software\Wine\Ports' /v "$1" /d "$2" /f >/dev/null 2>&1
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  wineserver -p >/dev/null 2>&1 || true
  # The server's services start with the first program; their output goes nowhere.
  "$wine" cmd /c exit >/dev/null 2>&1 </dev/null || true
}

cli=$windows/quorvel-cli.exe
sim=$windows/quorvel-sim.exe

echo "-- quorvel-cli.exe against the native simulator over UDP"
start_sim udp "$native/quorvel-sim" --udp 127.0.0.1:0
address=$(wait_line "$work/udp.out" 30 '^udp ') || { echo "native simulator did not start" >&2; exit 1; }
address=${address#udp }
check "udp read" "$(win "$cli" --udp "$address" ReadDeviceVersion)" '"1.2.0.0"'
check "udp backup" "$(winStatus "$cli" --udp "$address" backup before.yaml)" 0
[[ -s before.yaml ]] && pass "udp backup file" || fail_check "udp backup file" "before.yaml is empty"
check "udp write" "$(win "$cli" --udp "$address" WriteTimeZone 0)" "null"
check "udp read back" "$(win "$cli" --udp "$address" ReadTimeZone)" "0"
check "udp diff exit" "$(winStatus "$cli" --udp "$address" diff before.yaml)" 1
check "udp diff text" "$(tr -d '\r' <"$work/win.out")" "time zone: 28800 → 0"
mkdir -p journal
check "udp restore" "$(winStatus "$cli" --udp "$address" restore --journal journal before.yaml)" 0
check "udp restored" "$(win "$cli" --udp "$address" ReadTimeZone)" "28800"
check "udp diff after restore" "$(winStatus "$cli" --udp "$address" diff before.yaml)" 0
# Text and names in Chinese, whatever the ANSI code page: the arguments reach the program whole
# (as UTF-8 from the wide command line) and the files are made by their wide names.
mkdir -p "路口 备份"
check "udp text argument in Chinese" "$(win "$cli" --udp "$address" WriteInstallCross '"东门路口"')" "null"
check "udp text argument read back" "$(win "$cli" --udp "$address" ReadInstallCross)" '"东门路口"'
check "udp backup into a folder named in Chinese" \
  "$(winStatus "$cli" --udp "$address" backup "路口 备份/东门.yaml")" 0
[[ -s "路口 备份/东门.yaml" ]] && pass "udp backup file named in Chinese" ||
  fail_check "udp backup file named in Chinese" "$(ls "路口 备份")"
check "udp diff of a file named in Chinese" \
  "$(winStatus "$cli" --udp "$address" diff "路口 备份/东门.yaml")" 0

# A port nothing listens on: the read fails, never passes for an answer.
dead=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
check "udp nobody there fails" "$(winStatus "$cli" --udp "127.0.0.1:$dead" ReadDeviceVersion)" 1
[[ ! -s $work/win.out ]] && pass "udp nobody there prints no result" ||
  fail_check "udp nobody there prints no result" "$(cat "$work/win.out")"
skip "udp nobody there reads as refused" \
  "Windows sockets here keep port-unreachable reports off (SIO_UDP_CONNRESET), and wine passes them on only now and then; the read ends with the i/o timeout"

echo "-- quorvel-cli.exe over a serial line (COM12 on the native simulator's pseudo-terminal)"
start_sim pty "$native/quorvel-sim" --pty --pace
pty=$(wait_line "$work/pty.out" 30 '^serial ') || { echo "native simulator did not start" >&2; exit 1; }
pty=${pty#serial }
map_port COM12 "$pty"
ports=$(win "$cli" --list-ports)
check "serial port listed" "$(grep -x COM12 <<<"$ports" || true)" "COM12"
# The registry lists them as its keys sort (COM12 before COM3); the list reads COM3 first.
check "serial ports in number order" "$ports" "$(sort -V <<<"$ports")"
check "serial read" "$(win "$cli" --serial COM12 ReadDeviceVersion)" '"1.2.0.0"'
check "serial write" "$(win "$cli" --serial COM12 WriteTimeZone 3600)" "null"
check "serial read back" "$(win "$cli" --serial COM12 ReadTimeZone)" "3600"
check "serial backup" "$(winStatus "$cli" --serial COM12 backup serial.yaml)" 0
check "serial no such port" "$(winStatus "$cli" --serial COM77 ReadDeviceVersion)" 1
grep -q '^open COM77: ' "$work/win.err" && pass "serial no such port names it" ||
  fail_check "serial no such port names it" "$(cat "$work/win.err")"

echo "-- the native client against quorvel-sim.exe over UDP"
start_sim winudp "$wine" "$sim" --udp 127.0.0.1:0
waddress=$(wait_line "$work/winudp.out" 60 '^udp ') || { echo "quorvel-sim.exe did not start: $(cat "$work/winudp.err")" >&2; exit 1; }
waddress=${waddress#udp }
check "sim.exe read" "$("$native/quorvel-cli" --udp "$waddress" ReadDeviceVersion)" '"1.2.0.0"'
check "sim.exe write" "$("$native/quorvel-cli" --udp "$waddress" WriteTimeZone 3600)" "null"
check "sim.exe read back" "$("$native/quorvel-cli" --udp "$waddress" ReadTimeZone)" "3600"
"$native/quorvel-cli" --udp "$waddress" backup sim.yaml >/dev/null 2>&1 &&
  pass "sim.exe backup" || fail_check "sim.exe backup" "backup failed"
# Many controllers on consecutive ports, as on Linux.
start_sim winmany "$wine" "$sim" --udp 127.0.0.1:0 --count 3
if many=$(wait_line "$work/winmany.out" 60 '^udp .*'); then
  wait_line "$work/winmany.out" 30 "^udp 127.0.0.1:$((${many##*:} + 2))$" >/dev/null &&
    pass "sim.exe --count 3" || fail_check "sim.exe --count 3" "$(cat "$work/winmany.out")"
  check "sim.exe third controller" \
    "$("$native/quorvel-cli" --udp "127.0.0.1:$((${many##*:} + 2))" ReadDeviceVersion)" '"1.2.0.0"'
else
  fail_check "sim.exe --count 3" "$(cat "$work/winmany.err")"
fi
check "sim.exe --pty refused" "$(winStatus "$sim" --pty)" 1
grep -q -- '--serial' "$work/win.err" && pass "sim.exe --pty says what to use" ||
  fail_check "sim.exe --pty says what to use" "$(cat "$work/win.err")"

echo "-- the native client against quorvel-sim.exe over a serial line (COM2)"
if command -v socat >/dev/null; then
  socat pty,raw,echo=0,link="$work/sim-end" pty,raw,echo=0,link="$work/client-end" 2>/dev/null &
  pids+=($!)
  for ((i = 0; i < 100; i++)); do [[ -e $work/sim-end && -e $work/client-end ]] && break; sleep 0.1; done
  map_port COM2 "$(readlink -f "$work/sim-end")"
  start_sim winserial "$wine" "$sim" --serial COM2
  if wait_line "$work/winserial.out" 60 '^serial COM2$' >/dev/null; then
    pass "sim.exe --serial COM2"
    check "sim.exe serial read" \
      "$("$native/quorvel-cli" --serial "$work/client-end" ReadDeviceVersion)" '"1.2.0.0"'
    check "sim.exe serial write" \
      "$("$native/quorvel-cli" --serial "$work/client-end" WriteTimeZone 7200)" "null"
    check "sim.exe serial read back" \
      "$("$native/quorvel-cli" --serial "$work/client-end" ReadTimeZone)" "7200"
  else
    fail_check "sim.exe --serial COM2" "$(cat "$work/winserial.err")"
  fi
else
  skip "sim.exe over a serial line" "socat is not installed (it joins the two pseudo-terminals)"
fi

if ((failures)); then
  echo "winio: $failures check(s) failed" >&2
  exit 1
fi
echo "winio: all checks passed"
