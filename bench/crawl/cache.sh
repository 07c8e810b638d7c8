#!/usr/bin/env bash
# `quarn crawl` with the page cache on (a fresh, empty cache each round)
# against the same crawl with --no-cache, alternating round by round, on
# the generated loopback site. Usage: bench/crawl/cache.sh [build-dir] [runs] [pages]
set -euo pipefail
build=${1:-build}
runs=${2:-5}
pages=${3:-1000}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
quarn="$root/$build/quarn"
site="$root/$build/bench/crawl/quarn_bench_crawl_site"
[ -x "$quarn" ] && [ -x "$site" ] || { echo "build quarn and quarn_bench_crawl_site first" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The site serves until this script ends (its standard input closes).
"$site" "$pages" > "$tmp/port" < <(while kill -0 $$ 2>/dev/null; do sleep 1; done) &
for _ in $(seq 50); do [ -s "$tmp/port" ] && break; sleep 0.1; done
seed="http://127.0.0.1:$(cat "$tmp/port")/n/0"
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config"
export QUARN_TAGS_PATH="$tmp/tags.db" QUARN_NO_UPDATE_NOTIFIER=1 CI=true
mkdir -p "$HOME"

# One crawl: prints "pages seconds".
crawl() {
  /usr/bin/time -f "%e" -o "$tmp/t" "$quarn" crawl "$seed" --depth 8 --concurrency 8 "$@" \
    > /dev/null 2> "$tmp/err"
  echo "$(awk '/^pages: /{print $2}' "$tmp/err" | tail -1) $(cat "$tmp/t")"
}
stats() { sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; print a[1] " / " m " / " a[NR]}'; }

printf "%-4s %-20s %-20s %s\n" run "cache pages  s" "no-cache pages  s" ratio
: > "$tmp/on"; : > "$tmp/off"; : > "$tmp/ratios"
for r in $(seq "$runs"); do
  rm -rf "$tmp/cache"
  read -r pon son < <(XDG_CACHE_HOME="$tmp/cache" crawl)
  read -r poff soff < <(XDG_CACHE_HOME="$tmp/cache" crawl --no-cache)
  ratio=$(awk -v a="$son" -v b="$soff" 'BEGIN {printf "%.2f", a / b}')
  echo "$son" >> "$tmp/on"; echo "$soff" >> "$tmp/off"; echo "$ratio" >> "$tmp/ratios"
  printf "%-4s %-20s %-20s %s\n" "$r" "$pon  $son" "$poff  $soff" "$ratio"
done
echo "cache on s min/median/max: $(stats < "$tmp/on")"
echo "--no-cache s min/median/max: $(stats < "$tmp/off")"
echo "ratio min/median/max: $(stats < "$tmp/ratios")"
