#!/usr/bin/env bash
# Whole-process figures of `quarn scrape` over a loopback file server
# (quarn_bench_files), each against its peer in the same run, round by
# round in turn:
#   corpus   one `quarn scrape --no-cache --no-llms-txt <url>` per corpus page
#            against one `quarn extract --url <url> < page` per page, the
#            pages run C at a time (xargs -P C), C = 1 and 8;
#   batch    one `quarn scrape --no-cache --no-llms-txt --concurrency C` of
#            every corpus URL against the same per-page `quarn extract` runs;
#   llms     plain-text bodies of 10 KiB, 200 KiB and 2 MiB answered at
#            /llms.txt and passed through unchanged: one `quarn scrape
#            --no-cache --concurrency C` of N origin URLs against one `curl`
#            of the N /llms.txt URLs (--parallel --parallel-max C above 1),
#            C = 1 and 16; with a second build folder, that build's quarn runs
#            in the same rounds (after this one's) against the same curl run;
#   text     the same bodies at /t.txt through extraction: `quarn scrape
#            --no-cache --no-llms-txt <url>` against `quarn extract < body`;
#   raw      HTML pages of 10 KiB and 2 MiB (article paragraphs with links
#            and emphasis): one `quarn scrape --raw --no-cache --concurrency
#            C` of N URLs of the page against one `curl` of the same URLs,
#            C = 1 and 16, and the other build's quarn in the same rounds.
# Ratios are quarn scrape's time over its peer's, per round; printed as
# min / median / max. Usage:
#   bench/scrape/process.sh [build-dir] [rounds] [corpus-dir] [N] [parts] [other-build-dir]
# parts: a comma-separated subset of corpus,llms,text,raw (default all four).
set -euo pipefail
build=${1:-build}
rounds=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
corpus=${3:-$root/../shared/corpus/readability-test-pages}
n=${4:-16}
parts=",${5:-corpus,llms,text,raw},"
other=${6:-}
quarn="$root/$build/quarn"
other_quarn=""
if [ -n "$other" ]; then
  other_quarn=$(cd "$other" 2>/dev/null && pwd)/quarn
  [ -x "$other_quarn" ] || { echo "no quarn in $other" >&2; exit 1; }
fi
files="$root/$build/bench/scrape/quarn_bench_files"
[ -x "$quarn" ] && [ -x "$files" ] || { echo "build quarn and quarn_bench_files first" >&2; exit 1; }
[ -d "$corpus" ] || { echo "no corpus at $corpus" >&2; exit 1; }
command -v curl > /dev/null || { echo "curl is needed (scripts/install-deps --bench)" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_CACHE_HOME="$tmp/cache" XDG_CONFIG_HOME="$tmp/config"
export QUARN_TAGS_PATH="$tmp/tags.db" QUARN_NO_UPDATE_NOTIFIER=1 CI=true
mkdir -p "$HOME"

# serve <folder>: starts a file server for the folder, prints its port.
serve() {
  "$files" "$1" > "$1.port" < <(while kill -0 $$ 2>/dev/null; do sleep 1; done) &
  for _ in $(seq 100); do [ -s "$1.port" ] && break; sleep 0.05; done
  cat "$1.port"
}
# seconds <command...>: the wall time of the command, output discarded.
seconds() {
  local t0=$EPOCHREALTIME
  "$@" > /dev/null 2>&1 || echo "failed: $*" >&2
  awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN {printf "%.4f", b - a}'
}
stats() { sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%s / %s / %s", a[1], m, a[NR]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

# ---- the corpus ----
mkdir -p "$tmp/site/c"
for d in "$corpus"/*/; do
  [ -f "$d/source.html" ] && cp "$d/source.html" "$tmp/site/c/$(basename "$d").html"
done
port=$(serve "$tmp/site")
base="http://127.0.0.1:$port/c"
ls "$tmp/site/c" > "$tmp/names"
pages=$(wc -l < "$tmp/names")

scrape_each() {
  xargs -P "$1" -I{} "$quarn" scrape --no-cache --no-llms-txt "$base/{}" < "$tmp/names"
}
extract_each() {
  xargs -P "$1" -I{} sh -c 'exec "$0" extract --url "$1/$2" < "$3/$2"' "$quarn" "$base" {} \
    "$tmp/site/c" < "$tmp/names"
}
scrape_batch() {
  sed "s|^|$base/|" "$tmp/names" | "$quarn" scrape --no-cache --no-llms-txt --concurrency "$1"
}

echo "corpus: $pages pages, $rounds rounds"
for c in 1 8; do
  [[ $parts == *,corpus,* ]] || break
  : > "$tmp/r_each"; : > "$tmp/r_batch"
  for r in $(seq "$rounds"); do
    e=$(seconds extract_each "$c")
    s=$(seconds scrape_each "$c")
    b=$(seconds scrape_batch "$c")
    printf "  C=%s round %s: extract %s s, scrape per page %s s, scrape batch %s s\n" "$c" "$r" "$e" "$s" "$b"
    ratio "$s" "$e" >> "$tmp/r_each"; echo >> "$tmp/r_each"
    ratio "$b" "$e" >> "$tmp/r_batch"; echo >> "$tmp/r_batch"
  done
  echo "corpus C=$c scrape per page over extract min/median/max: $(stats < "$tmp/r_each")"
  echo "corpus C=$c scrape batch over extract min/median/max: $(stats < "$tmp/r_batch")"
done

# ---- plain-text bodies ----
body() {  # body <bytes>: numbered lines of words
  awk -v n="$1" 'BEGIN {for (i = 0; n > 0; i++) {l = "line " i ": the quick brown fox jumps over the lazy dog\n"; printf "%s", substr(l, 1, n); n -= length(l)}}'
}
for size in 10240 204800 2097152; do
  dir="$tmp/text-$size"
  mkdir -p "$dir"
  body "$size" > "$dir/llms.txt"
  cp "$dir/llms.txt" "$dir/t.txt"
  p=$(serve "$dir")
  origin="http://127.0.0.1:$p"
  quarn_urls=(); curl_urls=()
  for k in $(seq "$n"); do quarn_urls+=("$origin/?n=$k"); curl_urls+=("$origin/llms.txt?n=$k"); done
  for c in 1 16; do
    [[ $parts == *,llms,* ]] || break
    par=(); [ "$c" -gt 1 ] && par=(--parallel --parallel-max "$c")
    : > "$tmp/r"; : > "$tmp/r_other"
    for r in $(seq "$rounds"); do
      k=$(seconds curl -s "${par[@]}" "${curl_urls[@]}")
      q=$(seconds "$quarn" scrape --no-cache --concurrency "$c" "${quarn_urls[@]}")
      ratio "$q" "$k" >> "$tmp/r"; echo >> "$tmp/r"
      [ -n "$other_quarn" ] || continue
      o=$(seconds "$other_quarn" scrape --no-cache --concurrency "$c" "${quarn_urls[@]}")
      ratio "$o" "$k" >> "$tmp/r_other"; echo >> "$tmp/r_other"
    done
    echo "llms $size bytes x $n, C=$c: quarn scrape over curl min/median/max: $(stats < "$tmp/r")"
    [ -z "$other_quarn" ] ||
      echo "llms $size bytes x $n, C=$c: $other's quarn scrape over curl min/median/max: $(stats < "$tmp/r_other")"
  done
  [[ $parts == *,text,* ]] || continue
  : > "$tmp/r"
  for r in $(seq "$rounds"); do
    e=$(seconds sh -c "for i in 1 2 3; do '$quarn' extract < '$dir/t.txt'; done")
    q=$(seconds sh -c "for i in 1 2 3; do '$quarn' scrape --no-cache --no-llms-txt '$origin/t.txt'; done")
    ratio "$q" "$e" >> "$tmp/r"; echo >> "$tmp/r"
  done
  echo "text $size bytes through extraction: quarn scrape over quarn extract min/median/max: $(stats < "$tmp/r")"
done

# ---- raw HTML, nothing to store ----
html_page() {  # html_page <bytes>: an article of paragraphs, cut to the size
  awk -v n="$1" 'BEGIN {
    printf "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Raw page</title></head><body><article>"
    n -= 120
    for (i = 0; n > 40; i++) {
      p = "<p>Paragraph " i " of the page, with <a href=\"/p/" i "\">a link</a> and <em>some emphasis</em> in its words.</p>\n"
      if (length(p) > n - 30) break
      printf "%s", p; n -= length(p)
    }
    printf "</article></body></html>\n"
  }'
}
for size in 10240 2097152; do
  [[ $parts == *,raw,* ]] || break
  dir="$tmp/raw-$size"
  mkdir -p "$dir"
  html_page "$size" > "$dir/page.html"
  p=$(serve "$dir")
  urls=()
  for k in $(seq "$n"); do urls+=("http://127.0.0.1:$p/page.html?n=$k"); done
  for c in 1 16; do
    par=(); [ "$c" -gt 1 ] && par=(--parallel --parallel-max "$c")
    : > "$tmp/r"; : > "$tmp/r_other"
    for r in $(seq "$rounds"); do
      k=$(seconds curl -s "${par[@]}" "${urls[@]}")
      q=$(seconds "$quarn" scrape --raw --no-cache --no-llms-txt --concurrency "$c" "${urls[@]}")
      printf "  raw %s bytes C=%s round %s: curl %s s, quarn %s s" "$size" "$c" "$r" "$k" "$q"
      ratio "$q" "$k" >> "$tmp/r"; echo >> "$tmp/r"
      if [ -n "$other_quarn" ]; then
        o=$(seconds "$other_quarn" scrape --raw --no-cache --no-llms-txt --concurrency "$c" "${urls[@]}")
        printf ", other quarn %s s" "$o"
        ratio "$o" "$k" >> "$tmp/r_other"; echo >> "$tmp/r_other"
      fi
      echo
    done
    echo "raw $size bytes x $n, C=$c: quarn scrape --raw --no-cache over curl min/median/max: $(stats < "$tmp/r")"
    [ -z "$other_quarn" ] ||
      echo "raw $size bytes x $n, C=$c: $other's quarn over curl min/median/max: $(stats < "$tmp/r_other")"
  done
done
