#!/usr/bin/env bash
# Threads alive and peak memory of large batches, against the build before
# when one is given. Usage: bench/scale/run.sh [build-dir] [runs] [before-quarn] [rows]
# rows: any of batch,mcp,hostile,bomb,answer,pages,tiny5,many (default the first five).
# The before build runs all but the hostile row: sixteen hostile pages at
# once would take it past the machine's memory.
set -euo pipefail
build=${1:-build}
runs=${2:-3}
before=${3:-}
rows=${4:-batch,mcp,hostile,bomb,answer}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
quarn="$root/$build/quarn"
[ -x "$quarn" ] || { echo "build quarn first" >&2; exit 1; }

tmp=$(mktemp -d)
chmod 755 "$tmp"
trap 'rm -rf "$tmp"' EXIT
python3 "$here/serve.py" 20 > "$tmp/port" < <(while kill -0 $$ 2>/dev/null; do sleep 1; done) &
for _ in $(seq 100); do [ -s "$tmp/port" ] && break; sleep 0.1; done
base="http://127.0.0.1:$(cat "$tmp/port")"
# A home the unprivileged MCP runs can write to as well.
mkdir -p "$tmp/home"
chmod 777 "$tmp/home"
export HOME="$tmp/home" XDG_CACHE_HOME="$tmp/home/cache" XDG_CONFIG_HOME="$tmp/home/config"
export QUARN_TAGS_PATH="$tmp/home/tags.db" QUARN_NO_UPDATE_NOTIFIER=1 CI=true

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
mmm() { echo "$(sort -g "$1" | head -1) / $(median < "$1") / $(sort -g "$1" | tail -1)"; }

# Runs a command, printing "<exit> <seconds> <peak MiB> <most threads alive>
# <most virtual memory MiB>". Threads that have ended but are not joined
# yet count in the virtual memory (their stacks stay mapped), not as alive.
measure() {
  /usr/bin/time -f "%e %M" -o "$tmp/time" "$@" > /dev/null 2> "$tmp/err" &
  local pid=$! most=0 vm=0 t v child
  while kill -0 "$pid" 2>/dev/null; do
    for child in $(pgrep -P "$pid" 2>/dev/null); do
      read -r t v < <(awk '/^Threads:/{t=$2} /^VmSize:/{v=$2} END{print t+0, v+0}' \
        "/proc/$child/status" 2>/dev/null || echo "0 0")
      [ "${t:-0}" -gt "$most" ] && most=$t
      [ "${v:-0}" -gt "$vm" ] && vm=$v
    done
    sleep 0.01
  done
  local rc=0
  wait "$pid" || rc=$?
  local s kb
  read -r s kb < <(tail -1 "$tmp/time")
  echo "$rc $s $((kb / 1024)) $most $((vm / 1024))"
}

for k in $(seq 10000); do echo "$base/p/$k"; done > "$tmp/urls.txt"
binaries=("$quarn")
[ -n "$before" ] && binaries+=("$before")

if [[ $rows == *batch* ]]; then
  echo "== quarn scrape of 10,000 loopback URLs, --concurrency 8 --no-cache"
  for b in "${binaries[@]}"; do
    : > "$tmp/s"; : > "$tmp/m"; : > "$tmp/t"; : > "$tmp/v"
    for r in $(seq "$runs"); do
      read -r rc s mib th vm < <(measure "$b" scrape "$tmp/urls.txt" --concurrency 8 --no-cache)
      echo "$b run $r: exit $rc, $s s, peak $mib MiB, threads alive at most $th, virtual at most $vm MiB"
      echo "$s" >> "$tmp/s"; echo "$mib" >> "$tmp/m"; echo "$th" >> "$tmp/t"; echo "$vm" >> "$tmp/v"
    done
    echo "$b: seconds $(mmm "$tmp/s"); peak MiB $(mmm "$tmp/m"); threads $(mmm "$tmp/t"); virtual MiB $(mmm "$tmp/v") (min / median / max)"
  done
fi

if [[ $rows == *mcp* ]]; then
  echo "== 500 scrape calls at once to quarn mcp serve, threads limited to 300 (user nobody)"
  for b in "${binaries[@]}"; do
    : > "$tmp/a"; : > "$tmp/s"
    for r in $(seq "$runs"); do
      out=$(python3 "$here/mcp_calls.py" 500 "$base" -- setpriv --reuid=65534 --regid=65534 \
        --clear-groups prlimit --nproc=300 -- "$b" mcp serve)
      echo "$b run $r: answered errors seconds exit: $out"
      echo "$out" | awk '{print $1}' >> "$tmp/a"; echo "$out" | awk '{print $3}' >> "$tmp/s"
    done
    echo "$b: answered $(mmm "$tmp/a"); seconds $(mmm "$tmp/s") (min / median / max)"
  done
fi

if [[ $rows == *bomb* ]]; then
  curl -s -o /dev/null "$base/bomb"  # the server packs it once, before timing
  # As HTML the 20 MiB the scraper reads of it are extracted; as a binary
  # type they are refused once read, which leaves the fetch and the decoding.
  for path in bomb.bin bomb; do
    echo "== quarn scrape of a 1 GiB gzip bomb (1 MiB on the wire), /$path: CPU seconds (user + system)"
    for b in "${binaries[@]}"; do
      : > "$tmp/c"
      for r in $(seq "$runs"); do
        rc=0
        /usr/bin/time -f "%U %S %e" -o "$tmp/time" "$b" scrape "$base/$path" --no-cache \
          > /dev/null 2> "$tmp/err" || rc=$?
        read -r u sy e < <(tail -1 "$tmp/time")
        cpu=$(awk -v u="$u" -v s="$sy" 'BEGIN {printf "%.2f", u + s}')
        echo "$b run $r: exit $rc, CPU $cpu s, wall $e s $(grep -v '^Command' "$tmp/err" | head -1 | cut -c1-80)"
        echo "$cpu" >> "$tmp/c"
      done
      echo "$b: CPU seconds $(mmm "$tmp/c") (min / median / max)"
    done
  done
fi

if [[ $rows == *answer* ]]; then
  echo "== one MCP scrape call of 20 URLs of 20 MB text bodies: peak resident memory of quarn mcp serve"
  curl -s -o /dev/null "$base/text/0"  # the server makes the body once, before timing
  for b in "${binaries[@]}"; do
    : > "$tmp/m"; : > "$tmp/s"
    for r in $(seq "$runs"); do
      out=$(python3 "$here/mcp_answer.py" 20 "$base" -- /usr/bin/time -f "%M" -o "$tmp/time" \
        "$b" mcp serve)
      kb=$(tail -1 "$tmp/time")
      echo "$b run $r: answer bytes, pages, pages with text, warnings, seconds: $out; peak $((kb / 1024)) MiB"
      echo $((kb / 1024)) >> "$tmp/m"; echo "$out" | awk '{print $5}' >> "$tmp/s"
    done
    echo "$b: peak MiB $(mmm "$tmp/m"); seconds $(mmm "$tmp/s") (min / median / max)"
  done
fi

if [[ $rows == *pages* ]]; then
  # One page of tiny elements at 1, 5 and 20 MiB: the peak of quarn scrape
  # against gumbo's parse of the same bytes alone (quarn_bench_gumbo_peak).
  gumbo="$root/$build/bench/scrape/quarn_bench_gumbo_peak"
  [ -x "$gumbo" ] || { echo "build quarn_bench_gumbo_peak first" >&2; exit 1; }
  for mib in 1 5 20; do
    echo "== one page of $mib MiB of <p>aaaa</p>: peak resident MiB, quarn scrape against gumbo alone"
    curl -s -o "$tmp/tiny.html" "$base/tiny/$mib/0"
    : > "$tmp/g"
    for r in $(seq "$runs"); do "$gumbo" "$tmp/tiny.html" >> "$tmp/g"; done
    echo "gumbo alone: peak MiB $(mmm "$tmp/g")"
    for b in "${binaries[@]}"; do
      : > "$tmp/m"; : > "$tmp/x"
      for r in $(seq "$runs"); do
        read -r rc s mib_ th vm < <(measure "$b" scrape "$base/tiny/$mib/$r" --no-cache)
        echo "$b run $r: exit $rc, $s s, peak $mib_ MiB $(grep -c '^warn' "$tmp/err") warnings"
        echo "$mib_" >> "$tmp/m"
        paste -d' ' <(echo "$mib_") <(sed -n "${r}p" "$tmp/g") | awk '{printf "%.2f\n", $1 / $2}' >> "$tmp/x"
      done
      echo "$b: peak MiB $(mmm "$tmp/m"); over gumbo alone $(mmm "$tmp/x") (min / median / max)"
    done
  done
fi
if [[ $rows == *tiny5* ]]; then
  echo "== quarn scrape of 5 pages of 20 MiB of <p>aaaa</p>, --concurrency 5 --no-cache"
  tiny=()
  for k in $(seq 5); do tiny+=("$base/tiny/20/$k"); done
  for b in "${binaries[@]}"; do
    : > "$tmp/s"; : > "$tmp/m"
    for r in $(seq "$runs"); do
      read -r rc s mib th vm < <(measure "$b" scrape "${tiny[@]}" --concurrency 5 --no-cache)
      echo "$b run $r: exit $rc, $s s, peak $mib MiB, threads alive at most $th, $(grep -c '^warn' "$tmp/err") warnings"
      echo "$s" >> "$tmp/s"; echo "$mib" >> "$tmp/m"
    done
    echo "$b: seconds $(mmm "$tmp/s"); peak MiB $(mmm "$tmp/m") (min / median / max)"
  done
fi
if [[ $rows == *many* ]]; then
  echo "== 16 MCP scrape calls at once, each of 5 URLs of 20 MB text bodies: peak resident memory of quarn mcp serve"
  curl -s -o /dev/null "$base/text/0"  # the server makes the body once, before timing
  for b in "${binaries[@]}"; do
    : > "$tmp/m"; : > "$tmp/s"
    for r in $(seq "$runs"); do
      out=$(python3 "$here/mcp_many.py" 16 5 "$base" -- /usr/bin/time -f "%M" -o "$tmp/time" \
        "$b" mcp serve)
      kb=$(tail -1 "$tmp/time")
      echo "$b run $r: answered, errors, pages, pages with text, warnings, seconds: $out; peak $((kb / 1024)) MiB"
      echo $((kb / 1024)) >> "$tmp/m"; echo "$out" | awk '{print $6}' >> "$tmp/s"
    done
    echo "$b: peak MiB $(mmm "$tmp/m"); seconds $(mmm "$tmp/s") (min / median / max)"
  done
fi
if [[ $rows == *hostile* ]]; then
  echo "== quarn scrape of 16 hostile 20 MiB pages, --concurrency 16 --no-cache"
  hostile=()
  for k in $(seq 16); do hostile+=("$base/hostile/$k"); done
  : > "$tmp/s"; : > "$tmp/m"
  for r in $(seq "$runs"); do
    read -r rc s mib th vm < <(measure "$quarn" scrape "${hostile[@]}" --concurrency 16 --no-cache)
    echo "run $r: exit $rc, $s s, peak $mib MiB, threads alive at most $th"
    echo "$s" >> "$tmp/s"; echo "$mib" >> "$tmp/m"
  done
  echo "seconds $(mmm "$tmp/s"); peak MiB $(mmm "$tmp/m") (min / median / max)"
fi
