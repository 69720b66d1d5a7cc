#!/bin/sh
# compare.sh CORPUS [JOBS] - the correction stage against the plug-in alone
# and Leptonica alone, in one run, on a corpus with known truth
# (CORPUS/pages/*, CORPUS/truth.tsv), then the time of 10 pages with -j 1
# against one `tesseract --psm 0` run over the same 10 pages.
set -eu
corpus=$1
jobs=${2:-4}
here=$(cd "$(dirname "$0")" && pwd)
bin=${KEL_BUILD_DIR:-$here/../../build}/bin
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$bin/autorotate" measure --json -j "$jobs" "$corpus"/pages/* > "$out/cascade.jsonl" 2>/dev/null || true
"$bin/autorotate" measure --json --plugin-only -j "$jobs" "$corpus"/pages/* > "$out/plugin-only.jsonl" 2>/dev/null || true
"$bin/leptonica-alone" "$corpus"/pages/* > "$out/leptonica-alone.jsonl" 2>/dev/null || true
(cd "$out" && python3 "$here/score.py" "$corpus" plugin-only.jsonl cascade.jsonl leptonica-alone.jsonl)

ls "$corpus"/pages/* | awk 'NR % 7 == 1' | head -n 10 > "$out/ten.txt"
seconds() { start=$(date +%s.%N); "$@" > /dev/null 2>&1 || true; end=$(date +%s.%N); awk "BEGIN { printf \"%.2f\", $end - $start }"; }
cascade=$(seconds "$bin/autorotate" measure -j 1 $(cat "$out/ten.txt"))
plugin=$(seconds "$bin/autorotate" measure -j 1 --plugin-only $(cat "$out/ten.txt"))
tess=$(seconds tesseract "$out/ten.txt" - --psm 0)
echo "10 pages, -j 1: autorotate ${cascade} s, --plugin-only ${plugin} s, tesseract --psm 0 ${tess} s;" \
     "autorotate / tesseract = $(awk "BEGIN { printf \"%.3f\", $cascade / $tess }")"
