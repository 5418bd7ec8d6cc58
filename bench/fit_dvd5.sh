#!/bin/bash
# A DVD-5 fitted from two hours of mixed material: each clip of the varied set (written by
# `run-bench --candidates --clip set` into build/bench/clips) looped to MINUTES minutes by
# stream copy (no coding), then one fitted batch of them all into an image, timed.
#   bash bench/fit_dvd5.sh [MINUTES] [BUILD]     (default 20 minutes a title, build/)
set -euo pipefail
cd "$(dirname "$0")/.."
MINUTES="${1:-20}"
BUILD="${2:-build}"
CLI="$BUILD/bin/quillmoor-cli"
CLIPS="$BUILD/bench/clips"
WORK="$BUILD/bench/dvd5"
mkdir -p "$WORK"
files=()
for clip in clip_grain_720p.mp4 set_pan_1080p.mp4 set_cartoon_720p.mp4 set_talking_720p.mp4 \
            set_screen_720p.mp4 set_web_720p.mp4; do
    long="$WORK/${clip%.*}_${MINUTES}min.mkv"
    if [ ! -s "$long" ]; then
        "$CLI" engine -loop_input 1 -i "$CLIPS/$clip" -t $((MINUTES * 60)) -vcodec copy -acodec copy "$long.part.mkv" >/dev/null 2>&1
        mv "$long.part.mkv" "$long"
    fi
    files+=("$long")
done
rm -f "$WORK/dvd5.iso"
/usr/bin/time -v "$CLI" convert -p pal-hq --fit --disc dvd5 --iso "$WORK/dvd5.iso" --overwrite "${files[@]}" \
    > "$WORK/convert.log" 2> "$WORK/time.log" || true
grep -E "^Disc:|title|DVD image|fill only|failed" "$WORK/convert.log" || true
grep -E "Elapsed|User time|System time|Percent of CPU|Maximum resident" "$WORK/time.log"
size=$(stat -c %s "$WORK/dvd5.iso" 2>/dev/null || echo 0)
echo "image: $size bytes, $(awk -v s="$size" 'BEGIN { printf "%.2f", 100 * s / (2295104 * 2048) }') % of a DVD-5"
