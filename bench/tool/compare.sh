#!/usr/bin/env bash
# Times whole autorotate processes side by side, in one run:
#   0. start-up: autorotate --version against ImageMagick's convert -version
#      (ratio; goal at most 1.5x);
#   1. autorotate deskew of one A4 300-dpi page against ImageMagick's
#      "convert IN -deskew 40% OUT" on the same file (ratio; goal >= 15x);
#   2. throughput of -j 4 against -j 1 on 40 pages (goal >= 3x), as the tool
#      runs by default and with one thread a page (KEL_THREADS=1).
# Uses hyperfine when it is installed (its means), else a plain timing loop. Installs
# nothing; a comparison whose program is missing is skipped with a message.
#   bench/tool/compare.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
tool="$build/bin/autorotate"
genpage="$build/bin/gen-page"
for program in "$tool" "$genpage"; do
  if [ ! -x "$program" ]; then
    echo "compare.sh: $program is missing; build it first: cmake --build $build --target autorotate gen-page" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$genpage" --size 2480x3508 --dpi 300 --skew 1.5 --seed 7 -o "$work/page.png" >/dev/null
mkdir "$work/pages"
for i in $(seq -w 1 40); do cp "$work/page.png" "$work/pages/p$i.png"; done

have() { command -v "$1" >/dev/null 2>&1; }

# mean seconds of a command over n runs (the fallback without hyperfine)
mean_seconds() {
  local n=$1; shift
  local start end
  start=$(date +%s.%N)
  for _ in $(seq "$n"); do "$@" >/dev/null 2>&1; done
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" -v n="$n" 'BEGIN { printf "%.4f", (e - s) / n }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }'; }

echo "== one A4 300-dpi page: autorotate deskew vs ImageMagick -deskew 40%"
ours="$tool deskew --force -q $work/page.png -o $work/ours.png"
magick=""
# ImageMagick 7 is "magick"; 6 is "convert", which another program of that
# name earlier on PATH may shadow (a wrapper adds its own start-up to every
# figure), so Debian's own is tried by its path first.
for candidate in /usr/bin/convert-im6.q16 /usr/bin/convert magick convert; do
  have "$candidate" || continue
  if "$candidate" "$work/page.png" -deskew 40% "$work/magick.png" >/dev/null 2>&1; then
    magick="$candidate $work/page.png -deskew 40% $work/magick.png"
    break
  fi
done
# a program named convert that cannot deskew (a stand-in, a different tool) does not count
if [ -n "$magick" ] && ! $magick >/dev/null 2>&1; then
  echo "   '${magick%% *}' cannot run '-deskew 40%' here (is ImageMagick installed?): comparison skipped"
  magick=""
elif [ -z "$magick" ]; then
  echo "   ImageMagick (magick/convert) not installed: comparison skipped"
fi
# With hyperfine the figures are its means (warm-up run, ten runs each);
# without it, means of a plain loop.
hyperfine_means() {  # json file -> the mean seconds of each command, in order
  grep -o '"mean": *[0-9.eE+-]*' "$1" | awk '{ print $2 }'
}
if have hyperfine; then
  commands=("$ours")
  [ -n "$magick" ] && commands+=("$magick")
  hyperfine -w 1 -r 10 --export-json "$work/one.json" "${commands[@]}"
  means=($(hyperfine_means "$work/one.json"))
  t_ours=${means[0]}
  t_magick=${means[1]:-}
else
  echo "   hyperfine not installed: plain timing loop"
  t_ours=$(mean_seconds 10 $ours)
  t_magick=""
  [ -n "$magick" ] && t_magick=$(mean_seconds 3 $magick)
fi
echo "   autorotate deskew: $(printf '%.3f' "$t_ours") s"
if [ -n "$t_magick" ]; then
  echo "   ImageMagick -deskew: $(printf '%.3f' "$t_magick") s   ratio: $(ratio "$t_magick" "$t_ours")x (goal >= 15x)"
fi

# A run that reads and writes PNG files loads neither libvips nor, for
# --version, the plug-in: the start is the program's own libraries.
if [ -n "$magick" ] && have hyperfine; then
  echo "== start-up: autorotate --version vs ${magick%% *} -version"
  hyperfine -N -w 5 -r 50 --export-json "$work/start.json" "$tool --version" "${magick%% *} -version"
  means=($(hyperfine_means "$work/start.json"))
  echo "   autorotate: $(awk -v s="${means[0]}" 'BEGIN { printf "%.1f", s * 1000 }') ms   convert:" \
       "$(awk -v s="${means[1]}" 'BEGIN { printf "%.1f", s * 1000 }') ms   ratio: $(ratio "${means[0]}" "${means[1]}")x (goal at most 1.5x)"
fi

# Each page also spreads its turn and its PNG file over up to eight threads,
# so -j 1 already uses several cores; KEL_THREADS=1 keeps every page on one,
# which shows what the worker processes alone give.
pages_run() {  # label, then the environment prefix (may be empty)
  local label=$1 prefix=$2
  echo "== 40 pages: -j 4 vs -j 1 ($label)"
  local j1="${prefix}$tool fix -q --force -j 1 -o $work/out1/ $work/pages/"'*.png'
  local j4="${prefix}$tool fix -q --force -j 4 -o $work/out4/ $work/pages/"'*.png'
  local t1 t4
  if have hyperfine; then
    hyperfine -w 1 -r 3 --export-json "$work/pages.json" "$j1" "$j4"
    means=($(hyperfine_means "$work/pages.json"))
    t1=${means[0]}
    t4=${means[1]}
  else
    t1=$(mean_seconds 1 bash -c "$j1")
    t4=$(mean_seconds 1 bash -c "$j4")
  fi
  echo "   -j 1: $(printf '%.2f' "$t1") s ($(ratio 40 "$t1") pages/s)   -j 4: $(printf '%.2f' "$t4") s ($(ratio 40 "$t4") pages/s)   speed-up: $(ratio "$t1" "$t4")x (goal >= 3x)"
}
pages_run "pages on up to eight threads each" ""
pages_run "one thread a page" "env KEL_THREADS=1 "
echo "   (cores here: $(nproc); -j 4 needs four free cores to be four times as fast)"
