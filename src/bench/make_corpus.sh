#!/usr/bin/env bash
# Builds a stand-in for the complete web client's production build from the installed npm
# packages, with the same mix of files (one page, one logo, 163 scripts, one style sheet,
# 141 WOFF and 36 WOFF2 fonts, two WebAssembly modules), for the asset-serving benchmark
# while the real client is still small:  src/bench/make_corpus.sh <out-dir>
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
out=$1
nm=$root/web/node_modules
rm -rf "$out"
mkdir -p "$out/assets"
cp "$root/web/dist/index.html" "$out/index.html"
printf '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32"><circle cx="16" cy="16" r="12"/></svg>' \
  >"$out/corvane-logo.svg"
i=0
while IFS= read -r f; do
  cp "$f" "$out/assets/chunk-$i.js"
  i=$((i + 1))
done < <(find "$nm" -path '*/dist/*' -name '*.js' -size +20k -size -900k | sort | sed -n 1,163p)
cp "$(find "$nm/@siemens/ix/dist" -name '*.css' -print -quit)" "$out/assets/index.css"
find "$nm/@fontsource" -name '*.woff' | sort | sed -n 1,141p | while IFS= read -r f; do cp "$f" "$out/assets/"; done
find "$nm/@fontsource" -name '*.woff2' | sort | sed -n 1,36p | while IFS= read -r f; do cp "$f" "$out/assets/"; done
cp "$nm/occt-import-js/dist/occt-import-js.wasm" "$out/assets/"
cp "$nm/libarchive.js/dist/libarchive.wasm" "$out/assets/"
echo "$(find "$out" -type f | wc -l) files, $(du -sh "$out" | cut -f1)"
