#!/usr/bin/env bash
# Verifying and unpacking a 100 MiB web bundle: the shell's install pipeline against
# `minisign -V` followed by `unzip` on the same signed file, in one run.
# Usage: src/bench/bundle.sh [build dir]   (prints the figures; not a test)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build/shell}
tool="$build/src/bench/corvane-bench-bundle"
if [ ! -x "$tool" ]; then
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  [ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target corvane-bench-bundle >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 100 MiB of files: half text-like (compresses), half random (does not), in 200 files.
mkdir -p "$work/dist/assets"
echo '<!doctype html><p>bench</p>' > "$work/dist/index.html"
for i in $(seq 1 100); do
  head -c 524288 /dev/urandom > "$work/dist/assets/blob-$i.bin"
  { yes "const value$i = 'some repeated script text for the bench';" || true; } | head -c 524288 > "$work/dist/assets/code-$i.js"
done
(cd "$work/dist" && zip -q -r -X "$work/web.zip" .)
minisign -G -W -f -p "$work/key.pub" -s "$work/key.sec" >/dev/null
minisign -S -s "$work/key.sec" -m "$work/web.zip" -x "$work/web.zip.minisig" -t $'timestamp:0\tfile:web.zip\tversion:0.3.0' >/dev/null
printf 'bundle: %s bytes zipped, %s bytes unpacked\n' "$(stat -c %s "$work/web.zip")" "$(du -sb "$work/dist" | cut -f1)"

python3 - "$tool" "$work" <<'PY'
import resource, subprocess, sys, time
tool, work = sys.argv[1], sys.argv[2]
def run(cmd):
    start = time.monotonic()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return time.monotonic() - start
def peak():
    return resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
# Theirs first: the children's peak is then theirs alone, and afterwards the larger of both.
t1 = run(["minisign", "-V", "-q", "-p", f"{work}/key.pub", "-m", f"{work}/web.zip", "-x", f"{work}/web.zip.minisig"])
t2 = run(["unzip", "-q", f"{work}/web.zip", "-d", f"{work}/theirs"])
theirs_peak = peak()
ours_time = run([tool, f"{work}/web.zip", f"{work}/web.zip.minisig", f"{work}/key.pub", "0.3.0", f"{work}/ours"])
ours_peak = peak()
print(f"minisign -V + unzip: {t1 + t2:.3f} s ({t1:.3f} + {t2:.3f}), peak RSS {theirs_peak:.1f} MiB")
print(f"shell install (process start, read, verify, unpack, stage): {ours_time:.3f} s, peak RSS {ours_peak:.1f} MiB")
print(f"time ratio: {ours_time / (t1 + t2):.2f}")
PY
