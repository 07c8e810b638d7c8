#!/bin/sh
# `quarn tag add` of 1,000, 4,000 and 16,000 URLs, each into a new tag
# index, against another build in the same run (rounds taking turns).
#   bench/tags/run.sh BUILD_DIR OTHER_QUARN [ROUNDS] [COUNTS]
set -eu
build=$1
other=$2
rounds=${3:-3}
counts=${4:-"1000 4000 16000"}
here=$(dirname "$0")
for n in $counts; do
  echo "== $n URLs"
  farm-bench -n "$rounds" --warmup 0 --timeout 3000 \
    --vs "$here/one-add.sh $other $n" -- "$here/one-add.sh" "$build/quarn" "$n"
done
