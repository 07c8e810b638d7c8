#!/usr/bin/env bash
# Pages per second of `quarn crawl` at 8 workers against @crawlee/cheerio
# (bench/peers, pinned by its lock file) on the same generated loopback
# site, in the same run. Usage: bench/crawl/run.sh [build-dir] [runs] [pages] [cache]
# With "cache" quarn crawls with its page cache on, a fresh empty cache
# each round (as a first crawl); otherwise with --no-cache.
set -euo pipefail
build=${1:-build}
runs=${2:-5}
pages=${3:-3000}
cache=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
quarn="$root/$build/quarn"
site="$root/$build/bench/crawl/quarn_bench_crawl_site"
peer="$root/bench/peers/crawl-peer.js"
[ -x "$quarn" ] && [ -x "$site" ] || { echo "build quarn and quarn_bench_crawl_site first" >&2; exit 1; }
[ -d "$root/bench/peers/node_modules/@crawlee" ] || { echo "run npm ci in bench/peers first" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The site serves until this script ends (its standard input closes).
"$site" "$pages" > "$tmp/port" < <(while kill -0 $$ 2>/dev/null; do sleep 1; done) &
for _ in $(seq 50); do [ -s "$tmp/port" ] && break; sleep 0.1; done
seed="http://127.0.0.1:$(cat "$tmp/port")/n/0"
export HOME="$tmp/home" XDG_CACHE_HOME="$tmp/cache" XDG_CONFIG_HOME="$tmp/config"
export QUARN_TAGS_PATH="$tmp/tags.db" QUARN_NO_UPDATE_NOTIFIER=1 CI=true
mkdir -p "$HOME"

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
printf "%-4s %-36s %-28s %s\n" run "quarn pages  s  pages/s  MiB  CPU ms/page" "crawlee pages  s  pages/s  MiB" ratio
: > "$tmp/ratios"; : > "$tmp/q"; : > "$tmp/c"; : > "$tmp/cpu"
cache_flag=(--no-cache)
[ "$cache" = cache ] && cache_flag=()
for r in $(seq "$runs"); do
  rm -rf "$XDG_CACHE_HOME"
  /usr/bin/time -f "%e %M %U %S" -o "$tmp/qt" "$quarn" crawl "$seed" --depth 8 --concurrency 8 "${cache_flag[@]}" \
    > /dev/null 2> "$tmp/qerr" || { echo "quarn crawl failed:" >&2; tail -5 "$tmp/qerr" >&2; exit 1; }
  qpages=$(awk '/^pages: /{print $2}' "$tmp/qerr" | tail -1)
  read -r qs qkb qu qsys < "$tmp/qt"
  /usr/bin/time -f "%e %M" -o "$tmp/ct" node "$peer" "$seed" 8 > "$tmp/cout" 2> "$tmp/cerr" \
    || { echo "the crawl peer failed:" >&2; tail -5 "$tmp/cerr" >&2; exit 1; }
  cpages=$(tail -1 "$tmp/cout" | awk '{print $1}')
  read -r cs ckb < "$tmp/ct"
  [ -n "$qpages" ] || { echo "quarn crawl reported no pages:" >&2; tail -5 "$tmp/qerr" >&2; exit 1; }
  [ -n "$cpages" ] || { echo "the crawl peer reported no pages:" >&2; tail -5 "$tmp/cerr" >&2; exit 1; }
  qr=$(awk -v p="$qpages" -v s="$qs" 'BEGIN {printf "%.0f", p / s}')
  cr=$(awk -v p="$cpages" -v s="$cs" 'BEGIN {printf "%.0f", p / s}')
  # From the unrounded rates: at under 100 pages/s the rounding alone moves
  # the ratio by up to 0.6%.
  ratio=$(awk -v qp="$qpages" -v qs="$qs" -v cp="$cpages" -v cs="$cs" \
    'BEGIN {printf "%.2f", (qp / qs) / (cp / cs)}')
  # quarn's CPU (user + system) per page, in ms.
  qcpu=$(awk -v u="$qu" -v s="$qsys" -v p="$qpages" 'BEGIN {printf "%.3f", 1000 * (u + s) / p}')
  echo "$qr" >> "$tmp/q"; echo "$cr" >> "$tmp/c"; echo "$ratio" >> "$tmp/ratios"; echo "$qcpu" >> "$tmp/cpu"
  printf "%-4s %-36s %-28s %s\n" "$r" "$qpages  $qs  $qr  $((qkb / 1024))  $qcpu" "$cpages  $cs  $cr  $((ckb / 1024))" "$ratio"
done
echo "quarn pages/s min/median/max: $(sort -g "$tmp/q" | head -1) / $(median < "$tmp/q") / $(sort -g "$tmp/q" | tail -1)"
echo "crawlee pages/s min/median/max: $(sort -g "$tmp/c" | head -1) / $(median < "$tmp/c") / $(sort -g "$tmp/c" | tail -1)"
echo "quarn CPU ms/page min/median/max: $(sort -g "$tmp/cpu" | head -1) / $(median < "$tmp/cpu") / $(sort -g "$tmp/cpu" | tail -1)"
echo "ratio min/median/max: $(sort -g "$tmp/ratios" | head -1) / $(median < "$tmp/ratios") / $(sort -g "$tmp/ratios" | tail -1)"
