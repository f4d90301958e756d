#!/usr/bin/env bash
# What reading a hostile snapshot file costs: `quorvel-cli diff FILE FILE` (which reads the file
# twice and talks to no controller) under /usr/bin/time, for a real snapshot taken from
# quorvel-sim and for files made to explode:
#   - daily plans repeated by YAML aliases (some 200 KB and 640 KB of text),
#   - 200 MB of plan entries,
#   - a file of plain plan entries just under the 4 MiB cap, one with a value list just under
#     the node cap, one with a text just under the size cap (the most the reader builds),
#   - lists nested 2000 deep, and an alias to the list that contains it.
# Each line gives the seconds and the peak resident memory, and both as a ratio to the real
# snapshot's, so the figures hold on a busy machine; and the error the file got.
#
#   bench/snapshot_file_bench.sh [BUILD_DIR]     (default: build; needs quorvel-cli, quorvel-sim)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cli=$build/bin/quorvel-cli
sim=$build/bin/quorvel-sim
for p in "$cli" "$sim"; do
  [[ -x $p ]] || { echo "no $p: build first (scripts/build)" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is not installed (apt-get install time)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is not installed" >&2; exit 1; }

work=$(mktemp -d)
sim_pid=
cleanup() {
  [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$sim" --udp 127.0.0.1:0 >"$work/sim.out" 2>/dev/null &
sim_pid=$!
for _ in $(seq 100); do grep -q '^udp ' "$work/sim.out" 2>/dev/null && break; sleep 0.1; done
address=$(awk '/^udp /{print $2; exit}' "$work/sim.out")
[[ -n $address ]] || { echo "quorvel-sim did not start" >&2; exit 1; }
"$cli" --udp "$address" backup "$work/real.yaml" 2>/dev/null
kill "$sim_pid" && wait "$sim_pid" 2>/dev/null || true
sim_pid=

python3 - "$work" <<'EOF'
import sys
work = sys.argv[1]
real = open(f"{work}/real.yaml").read()
head = real[: real.index("  daily_plans:")]
tail = real[real.index("  annual_plans:"):]
interval = '{hour: 6, minute: 30, plan_no: 1, model: 33, time: ""}'

def aliased(count):
    # One interval, a list of 48 aliases to it, and daily plans that all alias that list.
    lines = ["  daily_plans:",
             f"    - &plan {{no: 1, cross_no: 0, interval: &day [&one {interval}" + ", *one" * 47 + "]}"]
    lines += ["    - *plan"] * count
    return head + "\n".join(lines) + "\n" + tail

open(f"{work}/aliases_200k.yaml", "w").write(aliased(200 * 1024 // 11))
open(f"{work}/aliases_640k.yaml", "w").write(aliased(640 * 1024 // 11))

plan = "    - {plan_no: 1, cross_no: 0, period: 0, coordinate: 0, offset: 0, stage_no_chain: [1, 2], stage_time_chain: [30, 10], appear_type_chain: [16, 16]}\n"
at = real.index("  plans:")
end = real.index("  schemes:")
def plans(size):
    return real[:at] + "  plans:\n" + plan * (size // len(plan)) + real[end:]
with open(f"{work}/plans_200m.yaml", "w") as f:
    f.write(plans(200 * 1024 * 1024))
open(f"{work}/plans_4m.yaml", "w").write(plans(4 * 1024 * 1024 - len(real) - 4096))

# The most a file within the bounds can make the reader build: values just under the node cap,
# and one text just under the size cap.
open(f"{work}/nodes_45k.yaml", "w").write(real.replace("  schemes:", "  x: [" + ", ".join(["1"] * 45000) + "]\n  schemes:", 1))
open(f"{work}/text_4m.yaml", "w").write(real.replace('install_cross: "', 'install_cross: "' + "x" * (4 * 1024 * 1024 - len(real) - 64), 1))
open(f"{work}/deep.yaml", "w").write("format: 1\nconfiguration:\n  x: " + "[" * 2000 + "]" * 2000 + "\n")
open(f"{work}/recursive.yaml", "w").write(real.replace("  schemes:", "  schemes: &s [*s]\n  x:", 1))
EOF

measure() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$cli" diff "$1" "$1" >/dev/null 2>"$work/err" || true
  # a failing command's status line comes first
  read -r seconds kib < <(tail -n 1 "$work/time")
  echo "$seconds $kib"
}

read -r base_s base_kib < <(measure "$work/real.yaml")
printf '%-14s %10s %8s %6s %9s %6s  %s\n' file bytes seconds ratio peak_MiB ratio error
for f in real aliases_200k aliases_640k plans_200m plans_4m nodes_45k text_4m deep recursive; do
  path=$work/$f.yaml
  read -r s kib < <(measure "$path")
  size=$(stat -c %s "$path")
  error=$(head -c 200 "$work/err" | tr '\n' ' ' | sed "s|$work/||")
  awk -v f="$f" -v size="$size" -v s="$s" -v kib="$kib" -v bs="$base_s" -v bk="$base_kib" -v e="$error" \
    'BEGIN { printf "%-14s %10d %8.3f %6.1f %9.1f %6.2f  %s\n", f, size, s, (bs > 0 ? s / bs : 0), kib / 1024, kib / bk, e }'
done
