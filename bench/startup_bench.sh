#!/usr/bin/env bash
# Figures of the desktop program, measured in one run on a virtual display (Xvfb):
#   - launch to first page drawn and to pages live: `quorvel` with QUORVEL_SMOKE=1 logs "first
#     page drawn in N ms" (the first screen index.html carries, painted; from the page's paint
#     timing) and "pages loaded in N ms" (their script has mounted the live pages and two frames
#     are painted), both counted from its start; several runs, each beside a run of
#     bench/bare_window.c (a bare window of the same web view drawing a static page: the floor,
#     which counts the same way), so the ratio of the two holds whatever else the machine is
#     doing; the launch to the second line is also timed from outside;
#   - memory with the pages shown: RSS and PSS (from /proc/PID/smaps_rollup) of the program and
#     its web-view processes summed, beside Debian's chromium showing the same pages (served by
#     `quorvel --serve`) in an app window;
#   - the pages' size: raw and gzip -9 of every JS and CSS file embedded in the program, and the
#     first screen's own share (the script and styles index.html loads).
#
#   bench/startup_bench.sh [BUILD_DIR]     (default: build; needs quorvel built there)
# Environment: RUNS (default 5), SETTLE seconds before memory is read (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[[ -x $build/bin/quorvel ]] || { echo "no $build/bin/quorvel: build first (scripts/build)" >&2; exit 1; }
bin=$(cd "$build/bin" && pwd)
runs=${RUNS:-5}
settle=${SETTLE:-3}
for tool in Xvfb gzip; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
chromium=$(command -v chromium || command -v chromium-browser || true)

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do [[ -s $work/display ]] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY

# Every process under $1, itself included (by parent ids: /proc has no children lists here).
tree() {
  local line pid rest
  local -a fields
  for stat in /proc/[0-9]*/stat; do
    read -r line <"$stat" 2>/dev/null || continue
    pid=${line%% *}
    rest=${line##*) }  # after the command name, which may hold blanks
    read -ra fields <<<"$rest"
    echo "$pid ${fields[1]}"
  done | awk -v root="$1" '
    { parent[$1] = $2 }
    END {
      for (p in parent) {
        q = p
        while (q != "" && q != root && q in parent && q != parent[q]) q = parent[q]
        if (q == root) printf "%s ", p
      }
    }'
}
# "RSS PSS" in KiB summed over the processes given.
memory() {
  local rss=0 pss=0 r p
  for pid in "$@"; do
    [[ -r /proc/$pid/smaps_rollup ]] || continue
    r=$(awk '/^Rss:/ {print $2}' /proc/"$pid"/smaps_rollup)
    p=$(awk '/^Pss:/ {print $2}' /proc/"$pid"/smaps_rollup)
    rss=$((rss + ${r:-0}))
    pss=$((pss + ${p:-0}))
  done
  echo "$rss $pss"
}
names() { for pid in "$@"; do cat /proc/"$pid"/comm 2>/dev/null; done | sort | uniq -c | awk '{printf "%s%s×%s", sep, $2, $1; sep=", "}'; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f MiB", k / 1024}'; }

# The floor: a bare window of the same web view, built here (needs a C compiler and pkg-config).
bare=""
if command -v cc >/dev/null && pkg-config --exists webkit2gtk-4.1 gtk+-3.0 2>/dev/null; then
  # shellcheck disable=SC2046
  cc -O2 -o "$work/bare_window" bench/bare_window.c $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0) &&
    bare=$work/bare_window
fi
# Waits (up to 6 s) until FILE holds TEXT or process PID has ended.
await_line() {
  for _ in $(seq 1 600); do
    grep -q "$2" "$1" && return 0
    kill -0 "$3" 2>/dev/null || return 0
    sleep 0.01
  done
}
bare_launches=()
bare_inside=()
bare_paint=()
bare_run() {
  local out=$work/bare.out start end pid
  start=$(date +%s%N)
  "$bare" >"$out" 2>&1 &
  pid=$!
  await_line "$out" 'bare page drawn' "$pid"
  end=$(date +%s%N)
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if grep -q 'bare page drawn' "$out"; then
    bare_launches+=($(((end - start) / 1000000)))
    bare_inside+=("$(grep -o 'bare page drawn in [0-9]*' "$out" | grep -o '[0-9]*$')")
    bare_paint+=("$(grep -o 'bare first paint in [0-9]*' "$out" | grep -o '[0-9]*$')")
  fi
}

# --- launch to first page drawn, and the desktop program's memory -------------------------------
launches=()
inside=()
drawn=()
desk_mem=""
for run in $(seq 1 "$runs"); do
  if [[ -n $bare ]]; then bare_run; fi
  dir=$work/desk$run
  mkdir -p "$dir"
  start=$(date +%s%N)
  (cd "$dir" && QUORVEL_SMOKE=1 exec "$bin/quorvel" >"$dir/out" 2>&1) &
  pid=$!
  pids+=("$pid")
  await_line "$dir/out" 'pages loaded in' "$pid"
  end=$(date +%s%N)
  if ! grep -q 'pages loaded in' "$dir/out"; then
    echo "run $run: the pages did not load" >&2
    cat "$dir/out" >&2
    exit 1
  fi
  launches+=($(((end - start) / 1000000)))
  inside+=("$(grep -o 'pages loaded in [0-9]*' "$dir/out" | grep -o '[0-9]*$')")
  drawn+=("$(grep -o 'first page drawn in [0-9]*' "$dir/out" | grep -o '[0-9]*$')")
  if ((run == runs)); then
    sleep "$settle"
    procs=$(tree "$pid")
    desk_mem=$(memory $procs)
    desk_names=$(names $procs)
  fi
  kill -TERM "$pid"
  wait "$pid" || true
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

# --- chromium showing the same pages ------------------------------------------------------------
chrome_mem=""
serve_mem=""
if [[ -n $chromium ]]; then
  dir=$work/serve
  mkdir -p "$dir"
  (cd "$dir" && exec "$bin/quorvel" --serve 127.0.0.1:0 >"$dir/out" 2>&1) &
  serve_pid=$!
  pids+=("$serve_pid")
  for _ in $(seq 1 200); do grep -q '^serving ' "$dir/out" && break; sleep 0.05; done
  url=$(grep -o 'http://[^ ]*' "$dir/out" | head -n1)
  flags=(--app="$url" --user-data-dir="$work/chromium-profile" --no-first-run
         --disable-background-networking --disable-component-update --disable-sync
         --disable-default-apps --disable-features=Translate --window-size=1000,750)
  ((EUID == 0)) && flags+=(--no-sandbox)
  "$chromium" "${flags[@]}" >"$work/chromium.out" 2>&1 &
  chrome_pid=$!
  pids+=("$chrome_pid")
  # The pages call LoadHistory first thing; wait for the list they then draw, then settle.
  sleep $((settle + 3))
  procs=$(tree "$chrome_pid")
  chrome_mem=$(memory $procs)
  chrome_names=$(names $procs)
  serve_mem=$(memory "$serve_pid")
  kill -TERM "$chrome_pid" "$serve_pid" 2>/dev/null || true
fi

# --- the pages' size ----------------------------------------------------------------------------
pages=$(dirname "$bin")/pages/dist
js_raw=0 js_gz=0 css_raw=0 css_gz=0
for f in "$pages"/assets/*.js; do
  [[ -e $f ]] || continue
  js_raw=$((js_raw + $(stat -c %s "$f")))
  js_gz=$((js_gz + $(gzip -9 -c "$f" | wc -c)))
done
for f in "$pages"/assets/*.css; do
  [[ -e $f ]] || continue
  css_raw=$((css_raw + $(stat -c %s "$f")))
  css_gz=$((css_gz + $(gzip -9 -c "$f" | wc -c)))
done

# The first screen's own share: index.html (the first screen as the build drew it) and the
# script and styles it names.
index_gz=$(gzip -9 -c "$pages/index.html" | wc -c)
first_gz=$index_gz
for f in $(grep -oE '"/assets/[^"]+\.(js|css)"' "$pages/index.html" | grep -oE 'assets/[^"]+' | sort -u); do
  first_gz=$((first_gz + $(gzip -9 -c "$pages/$f" | wc -c)))
done

# --- figures ------------------------------------------------------------------------------------
kib() { awk -v b="$1" 'BEGIN {printf "%.1f KiB", b / 1024}'; }
echo "Quorvel start-up and memory ($(date -u +%Y-%m-%dT%H:%M:%SZ), $(nproc) cores, Xvfb $DISPLAY)"
echo
echo "first page drawn, counted from the start, $runs runs (ms): ${drawn[*]}"
echo "  median $(median "${drawn[@]}") ms"
echo "pages live, counted from the start (ms): ${inside[*]}; median $(median "${inside[@]}") ms"
echo "launch to pages live, timed from outside (ms): ${launches[*]}; median $(median "${launches[@]}") ms"
if ((${#bare_launches[@]} > 0)); then
  echo "bare window of the same web view drawing a static page, same runs:"
  echo "  first paint, counted from its start (ms): ${bare_paint[*]}; median $(median "${bare_paint[@]}") ms"
  echo "  drawn (two frames after), counted from its start (ms): ${bare_inside[*]}; median $(median "${bare_inside[@]}") ms"
  echo "  launch to drawn, timed from outside (ms): ${bare_launches[*]}; median $(median "${bare_launches[@]}") ms"
  awk -v d="$(median "${drawn[@]}")" -v p="$(median "${bare_paint[@]}")" \
    -v l="$(median "${inside[@]}")" -v b="$(median "${bare_inside[@]}")" \
    -v q="$(median "${launches[@]}")" -v o="$(median "${bare_launches[@]}")" \
    'BEGIN {printf "  quorvel / bare window: first page drawn %.2f (first paints), pages live %.2f (to drawn; from outside %.2f)\n", d / p, l / b, q / o}'
fi
read -r drss dpss <<<"$desk_mem"
echo
echo "memory with the pages shown (after ${settle}s), summed over the process tree:"
printf '  %-34s RSS %-10s PSS %-10s (%s)\n' "quorvel (window + WebKit)" "$(mib "$drss")" "$(mib "$dpss")" "$desk_names"
if [[ -n $chrome_mem ]]; then
  read -r crss cpss <<<"$chrome_mem"
  read -r srss spss <<<"$serve_mem"
  printf '  %-34s RSS %-10s PSS %-10s (%s)\n' "chromium --app (same pages)" "$(mib "$crss")" "$(mib "$cpss")" "$chrome_names"
  printf '  %-34s RSS %-10s PSS %-10s\n' "  + quorvel --serve behind it" "$(mib $((crss + srss)))" "$(mib $((cpss + spss)))"
  awk -v d="$dpss" -v c="$((cpss + spss))" 'BEGIN {printf "  PSS ratio chromium+serve / quorvel window: %.2f\n", c / d}'
else
  echo "  (chromium not installed: no comparison)"
fi
echo
echo "pages embedded ($pages): JS $(kib $js_raw) raw, $(kib $js_gz) gzip -9; CSS $(kib $css_raw) raw, $(kib $css_gz) gzip -9"
echo "  index.html (the first screen as the build drew it) $(kib "$index_gz") gzip -9"
echo "  total $(kib $((js_gz + css_gz + index_gz))) gzip -9 ($((js_gz + css_gz + index_gz)) bytes), of which the first screen (index.html and what it loads) $(kib $first_gz)"
