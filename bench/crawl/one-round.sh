#!/bin/sh
# One cache-on crawl into a fresh, never-used cache folder, for timing a
# whole process from outside (farm-bench). The folders stay behind; remove
# ${TMPDIR:-/tmp}/quarn-round-* after the run.
#   bench/crawl/one-round.sh QUARN SEED
d=$(mktemp -d "${TMPDIR:-/tmp}/quarn-round-XXXXXX")
mkdir -p "$d/home"
export HOME="$d/home" XDG_CACHE_HOME="$d/cache" XDG_CONFIG_HOME="$d/config" QUARN_TAGS_PATH="$d/tags.db"
export QUARN_NO_UPDATE_NOTIFIER=1 CI=true
exec "$1" crawl "$2" --depth 8 --concurrency 8 >/dev/null 2>&1
