#!/usr/bin/env bash
# The Windows desktop program, browser mode and the installer, under wine:
#   1. `quorvel.exe --serve 127.0.0.1:0` driven by the end-to-end list test in Chromium, with the
#      native simulated controller behind it;
#   2. `quorvel.exe` (no arguments) opening its pages through the shell: wine hands the address
#      to the browser named in its WineBrowser key, here a script that fetches the page, checks
#      the token and holds an event stream open as a page does; a second start opens another
#      window on the running program; the program ends by itself once the page has gone;
#   3. the same with Microsoft Edge named in App Paths (a stand-in that records its command line);
#   4. the installer run silently, the installed client reading the native simulator, and the
#      uninstaller removing it all.
#
#   windesk_test.sh NATIVE_BIN WINDOWS_BIN
# WINEPREFIX is used as given (tests/windows/run.sh sets one inside build-windows/), else one in
# WINDOWS_BIN/../wine.
set -euo pipefail

native=$(realpath "${1:?usage: windesk_test.sh NATIVE_BIN WINDOWS_BIN}")
winbin=$(realpath "${2:?usage: windesk_test.sh NATIVE_BIN WINDOWS_BIN}")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
export WINEDEBUG=${WINEDEBUG:--all}
export WINEPREFIX=${WINEPREFIX:-$(dirname "$winbin")/wine}
# No wine dialogs (Mono, Gecko) in a test run.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

work=$(mktemp -d /tmp/quorvel-windesk-XXXXXX)
started=()  # the processes this script started, stopped at the end by their ids
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  wine reg delete 'HKCU\Software\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe' /f \
    >/dev/null 2>&1 || true
  wine reg delete 'HKCU\Software\Wine\WineBrowser' /v Browsers /f >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "windesk_test: FAILED: $*" >&2
  exit 1
}
step() { echo "windesk_test: $*"; }

# Waits up to $1 seconds for the command after it to succeed; whether it did.
within() {
  local limit=$1
  shift
  local until=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < until)) || return 1
    sleep 0.1
  done
}
gone() { ! kill -0 "$1" 2>/dev/null; }

for p in quorvel.exe quorvel-cli.exe quorvel-sim.exe; do
  [[ -f $winbin/$p ]] || fail "$winbin/$p is missing"
done
for p in quorvel quorvel-sim; do
  [[ -x $native/$p ]] || fail "$native/$p is missing"
done
# The stand-in browser speaks HTTP with curl.
if ! command -v curl >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends curl >/dev/null ||
    fail "curl is needed and could not be installed"
fi
[[ -d $WINEPREFIX ]] || wineboot -i >/dev/null 2>&1
wineserver -p 2>/dev/null || true

# Windows paths of this prefix's user folders.
winuser=$(wine cmd /c echo '%USERNAME%' 2>/dev/null | tr -d '\r')
userdir=$WINEPREFIX/drive_c/users/$winuser
localappdata=$userdir/AppData/Local
[[ -d $localappdata ]] || fail "no user folder at $userdir"
instance_file=$localappdata/Quorvel/running-instance.url

# --- 1. Browser mode, driven by the list's end-to-end test ---------------------------------------
step "quorvel.exe --serve under the end-to-end list test"
# The harness starts QUORVEL_BIN and reads the log beside it: a wrapper beside quorvel.exe.
wrapper=$winbin/quorvel-under-wine
printf '#!/bin/sh\nexec wine "$(dirname "$0")/quorvel.exe" "$@"\n' >"$wrapper"
chmod +x "$wrapper"
# The list test skips, by name and with the reason, what a Windows program does differently
# (QUORVEL_PROGRAM_OS=windows: serial ports by COMn names, Windows paths in the log).
(cd "$root/frontend" && QUORVEL_BIN=$wrapper QUORVEL_SIM=$native/quorvel-sim QUORVEL_PROGRAM_OS=windows \
  node --test \
  e2e/list.test.mjs) || fail "the end-to-end list test against quorvel.exe --serve"

# --- 2. The desktop program through the shell's browser -------------------------------------------
step "quorvel.exe opening its pages through the default browser"
wine reg delete 'HKCU\Software\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe' /f \
  >/dev/null 2>&1 || true
# The browser: checks what it was given, and holds the page's event stream open until told.
browser=$work/browser.sh
cat >"$browser" <<'EOF'
#!/usr/bin/env bash
# Called by winebrowser with the address to open.
url=$1
dir=$(dirname "$0")
n=$(ls "$dir"/opened-* 2>/dev/null | wc -l)
base=${url%%/#token=*}
token=${url#*/#token=}
{
  echo "url $url"
  [[ $url =~ ^http://127\.0\.0\.1:[0-9]+/#token=[0-9a-f]{32}$ ]] && echo "address ok"
  curl -sf "$base/" | grep -q '<div id="app"' && echo "page ok"
  answer=$(curl -s -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    -d '{"name":"main.App.Version","args":[]}' "$base/api/call")
  [[ $answer == '{"result":0}' ]] && echo "call with the token ok"
  code=$(curl -s -o /dev/null -w '%{http_code}' -H 'Authorization: Bearer wrong' \
    -d '{"name":"main.App.Version","args":[]}' "$base/api/call")
  [[ $code == 401 ]] && echo "wrong token refused"
} >"$dir/opened-$n.tmp"
mv "$dir/opened-$n.tmp" "$dir/opened-$n"
# The page's event stream, open until the test lets the page go.
curl -sN "$base/api/events?token=$token" >"$dir/events-$n" &
stream=$!
while [[ ! -e $dir/close-pages ]]; do sleep 0.1; done
kill "$stream"
EOF
chmod +x "$browser"
wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /t REG_SZ /d "$browser" /f >/dev/null
desk=$work/desk
mkdir -p "$desk"
(cd "$desk" && exec wine "$winbin/quorvel.exe" >"$work/desktop.out" 2>&1) &
first=$!
started+=("$first")
within 60 test -e "$work/opened-0" || fail "the browser was not asked to open the pages"
for check in "address ok" "page ok" "call with the token ok" "wrong token refused"; do
  grep -qx "$check" "$work/opened-0" || fail "the opened page: no '$check' in $(cat "$work/opened-0")"
done
url=$(sed -n 's/^url //p' "$work/opened-0")
within 30 grep -q "retry: 2000" "$work/events-0" || fail "the page's event stream did not open"
# The running program's address, for the next start: only its user may read it. Wine renders
# the file's access list as its mode: without one of its own the file would be world-readable
# (0644, as the folder's other files are).
[[ -f $instance_file ]] || fail "no $instance_file while the program runs"
[[ $(tr -d '\r\n' <"$instance_file") == "$url" ]] || fail "$instance_file does not hold $url"
mode=$(stat -c %a "$instance_file")
(((8#$mode & 8#007) == 0)) || fail "$instance_file can be read by others (mode $mode)"

step "a second start opens another window on the running program"
(cd "$desk" && exec wine "$winbin/quorvel.exe" >"$work/second.out" 2>&1) &
second=$!
started+=("$second")
within 60 gone "$second" || fail "the second start did not end"
wait "$second" || fail "the second start ended with status $?: $(cat "$work/second.out")"
within 30 test -e "$work/opened-1" || fail "the second start opened no window"
grep -qx "url $url" "$work/opened-1" || fail "the second window is not on the running program"
gone "$first" && fail "the running program ended while its pages were open"

step "the program ends by itself once its pages have gone"
touch "$work/close-pages"
left=$SECONDS
within 90 gone "$first" || fail "the program did not end after its pages had gone"
status=0
wait "$first" || status=$?
((status == 0)) || fail "the program ended with status $status: $(cat "$work/desktop.out")"
((SECONDS - left >= 9)) || fail "the program ended $((SECONDS - left)) s after the pages left"
[[ ! -e $instance_file ]] || fail "$instance_file was left behind"
[[ ! -e $desk/history.yaml || -s $desk/history.yaml || true ]]
grep -q "no page has been open for 10 s" "$winbin/log/quorvel.log" ||
  fail "the log does not say why the program ended"

# --- 3. Microsoft Edge as App Paths names it ------------------------------------------------------
step "quorvel.exe opening its pages as an Edge app window"
edge=$work/msedge.cmd
printf '@echo %%*>"%s"\r\n' "$(wine winepath -w "$work/edge-args" 2>/dev/null | tr -d '\r')" >"$edge"
wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe' /ve /t REG_SZ \
  /d "$(wine winepath -w "$edge" 2>/dev/null | tr -d '\r')" /f >/dev/null
mkdir -p "$work/desk-edge"
(cd "$work/desk-edge" && exec wine "$winbin/quorvel.exe" >"$work/edge.out" 2>&1) &
third=$!
started+=("$third")
within 60 test -s "$work/edge-args" || fail "Edge was not started: $(cat "$work/edge.out")"
args=$(tr -d '\r' <"$work/edge-args")
[[ $args =~ --app=(http://127\.0\.0\.1:[0-9]+/#token=[0-9a-f]{32}) ]] || fail "Edge's command line: $args"
url=${BASH_REMATCH[1]}
[[ $args == *--user-data-dir=*'\AppData\Local\Quorvel\edge-profile'* ]] ||
  fail "Edge runs without the program's own profile: $args"
[[ $args == *--window-size=1000,750* ]] || fail "Edge's window size: $args"
# A page comes (as the window would) and goes: the program then ends by itself.
curl -sN --max-time 2 "${url%%/#token=*}/api/events?token=${url#*/#token=}" >"$work/edge-events" || true
grep -q "retry: 2000" "$work/edge-events" || fail "the Edge window's page got no event stream"
within 90 gone "$third" || fail "the program did not end after the Edge window's page had gone"
wait "$third" || fail "the program ended with status $?"
wine reg delete 'HKCU\Software\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe' /f >/dev/null

# --- 4. The installer ---------------------------------------------------------------------------
step "the installer, silently, for this user"
setup=$(ls "$(dirname "$winbin")"/quorvel-*-setup.exe 2>/dev/null | head -n 1)
[[ -n $setup ]] || fail "no quorvel-VERSION-setup.exe beside $winbin (scripts/package-windows makes it)"
installed=$localappdata/Programs/Quorvel
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvel'
wine "$setup" /S || fail "the installer ended with status $?"
for f in quorvel.exe quorvel-cli.exe quorvel-sim.exe README.txt uninstall.exe; do
  [[ -f $installed/$f ]] || fail "the installer did not put $f into $installed"
done
cmp -s "$installed/quorvel-cli.exe" "$winbin/quorvel-cli.exe" || fail "the installed client differs"
ls "$userdir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/"*.lnk >/dev/null 2>&1 ||
  fail "no Start-menu entry"
wine reg query "$uninstall_key" /v UninstallString >/dev/null 2>&1 || fail "no uninstaller registered"

step "the installed client reads the native simulator"
"$native/quorvel-sim" --udp 127.0.0.1:0 >"$work/sim.out" 2>&1 &
sim=$!
started+=("$sim")
within 30 grep -q '^udp 127.0.0.1:[0-9]' "$work/sim.out" || fail "the simulator did not start"
sim_at=$(sed -n 's/^udp //p' "$work/sim.out" | head -n 1)
wine "$installed/quorvel-cli.exe" --help >"$work/cli-help" 2>&1 || fail "quorvel-cli.exe --help"
grep -q "usage" "$work/cli-help" || fail "quorvel-cli.exe --help printed no usage"
wine "$installed/quorvel-cli.exe" --udp "$sim_at" ReadDeviceID >"$work/cli-read" 2>"$work/cli-err" ||
  fail "the installed client's read: $(cat "$work/cli-err")"
[[ -s $work/cli-read ]] || fail "the installed client's read printed nothing"
kill "$sim"

step "the uninstaller removes it"
wine "$installed/uninstall.exe" /S || fail "the uninstaller ended with status $?"
# It runs from a copy of itself, so the folder goes a moment after it returned.
within 60 test ! -e "$installed" || fail "$installed is still there: $(ls "$installed")"
! wine reg query "$uninstall_key" >/dev/null 2>&1 || fail "the uninstaller's entry is still registered"
! ls "$userdir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/"*.lnk >/dev/null 2>&1 ||
  fail "the Start-menu entry is still there"

step "all passed"
