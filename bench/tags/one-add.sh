#!/bin/sh
# One `quarn tag add` of N URLs into a new, empty tag index (and an empty
# page cache) that is removed afterwards.
#   bench/tags/one-add.sh QUARN N
set -eu
quarn=$1
n=$2
dir=$(mktemp -d /tmp/quarn-bench-tags.XXXXXX)
trap 'rm -rf "$dir"' EXIT
export XDG_CACHE_HOME="$dir/cache" XDG_CONFIG_HOME="$dir/config" QUARN_TAGS_PATH="$dir/tags.db"
export QUARN_NO_UPDATE_NOTIFIER=1
urls=$(seq 1 "$n" | sed 's|^|https://bench.example/page/|')
# shellcheck disable=SC2086 # one argument per URL
"$quarn" tag add bench $urls >/dev/null 2>&1
