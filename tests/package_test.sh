#!/usr/bin/env bash
# The Debian package as a user meets it: installed with apt-get, the programs started from
# /usr/bin by an ordinary user (so /usr/bin cannot be written and the log goes to the user's
# state folder), then removed again.
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(ls "$PWD"/build/quorvel_*_amd64.deb)
export DEBIAN_FRONTEND=noninteractive

work=$(mktemp -d)
chmod 0777 "$work"
pids=()
cleanup() {
  for p in "${pids[@]+"${pids[@]}"}"; do kill "$p" 2>/dev/null || true; done
  apt-get remove -y -qq quorvel >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

apt-get install -y -qq "$deb" >/dev/null
for p in quorvel quorvel-cli quorvel-sim; do
  [[ -x /usr/bin/$p ]] || { echo "package: /usr/bin/$p is missing" >&2; exit 1; }
  [[ -f /usr/share/man/man1/$p.1.gz ]] || { echo "package: no manual page for $p" >&2; exit 1; }
done
desktop-file-validate /usr/share/applications/org.quorvel.Quorvel.desktop

# An ordinary user with a home of its own (nobody, for the test).
as_user() {
  setpriv --reuid=65534 --regid=65534 --clear-groups \
    env -i PATH=/usr/bin:/bin HOME="$work" "$@"
}

# Waits up to $2 seconds for a line matching $3 in file $1 and prints it.
wait_line() {
  local file=$1 seconds=$2 pattern=$3 line=""
  for ((i = 0; i < seconds * 10; i++)); do
    line=$(grep -m1 -E "$pattern" "$file" 2>/dev/null || true)
    [[ -n $line ]] && { echo "$line"; return 0; }
    sleep 0.1
  done
  echo "package: no line /$pattern/ in $file after ${seconds}s:" >&2
  cat "$file" >&2
  return 1
}

as_user quorvel-cli --help >/dev/null 2>&1 || { echo "package: quorvel-cli --help failed" >&2; exit 1; }

(cd "$work" && exec setpriv --reuid=65534 --regid=65534 --clear-groups \
  env -i PATH=/usr/bin:/bin HOME="$work" quorvel-sim --udp 127.0.0.1:0 >"$work/sim.out" 2>&1) &
pids+=($!)
sim=$(wait_line "$work/sim.out" 30 '^udp ' | awk '{print $2}')
version=$(as_user quorvel-cli --udp "$sim" ReadDeviceVersion)
[[ -n $version ]] || { echo "package: the installed client read nothing from the simulator" >&2; exit 1; }

(cd / && exec setpriv --reuid=65534 --regid=65534 --clear-groups \
  env -i PATH=/usr/bin:/bin HOME="$work" quorvel --in-data-folder --serve 127.0.0.1:0 \
  >"$work/serve.out" 2>&1) &
pids+=($!)
line=$(wait_line "$work/serve.out" 60 '^serving http://')
url=${line#serving }
base=${url%%/#token=*}
token=${url##*#token=}
answer=$(curl -fsS -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
  -d '{"name":"operation.Operation.Get","args":[]}' "$base/api/call")
[[ $answer == '{"result":'* ]] || { echo "package: the call answered $answer" >&2; exit 1; }
answer=$(curl -fsS -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
  -d "{\"name\":\"operation.Operation.Add\",\"args\":[{\"name\":\"Pkg\",\"model\":3,\"address\":\"$sim\"}]}" \
  "$base/api/call")
[[ $answer == '{"result":'* ]] || { echo "package: Add answered $answer" >&2; exit 1; }

# Its files: history.yaml in the data folder, the log in the state folder.
grep -q 'Pkg' "$work/.local/share/quorvel/history.yaml" ||
  { echo "package: history.yaml is not in the data folder" >&2; exit 1; }
[[ -s $work/.local/state/quorvel/log/quorvel.log ]] ||
  { echo "package: the log is not in the state folder" >&2; exit 1; }
[[ ! -e /usr/bin/log ]] || { echo "package: a log folder appeared in /usr/bin" >&2; exit 1; }

for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
pids=()
apt-get remove -y -qq quorvel >/dev/null
[[ ! -e /usr/bin/quorvel ]] || { echo "package: quorvel is still installed" >&2; exit 1; }
echo "package: installed, served a call, ran the client and the simulator, removed"
