#!/usr/bin/env bash
# Release tools: build, sign and publish web bundles and application packages to the
# backend's public update bucket `app-updates`.
#
#   scripts/release.sh web <version> [--dist DIR]
#       zip the web client's production build (built now into the release folder unless
#       --dist names one), sign it, and write web/latest.json
#   scripts/release.sh app <version> --package FILE [--deb] [--url-base URL] [--notes TEXT]
#       sign an application package (the corvane-desktop executable, or with --deb a
#       Debian package) and write desktop/latest.json; the package's address is
#       URL-BASE/desktop/<file>, and URL-BASE must be https (default: the bucket)
#   scripts/release.sh publish
#       upload everything in the release folder to the bucket, packages first and the
#       manifests last, so a client never reads a manifest whose files are missing
#
# Options and environment:
#   --key FILE / CORVANE_RELEASE_KEY   the minisign secret key (your own; never in the repository)
#   --out DIR / CORVANE_RELEASE_DIR    the release folder (default .state/release)
#   CORVANE_BACKEND_URL, CORVANE_SERVICE_KEY
#       the backend and its service key for `publish` (and the bucket address); when
#       unset they come from the local stack (`scripts/stack.sh env`)
# Signatures carry "version:<version>" in their trusted comment: the shell installs a
# release only when that names the version the manifest announces.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

die() { printf 'release: %s\n' "$*" >&2; exit 1; }
usage() { sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }

[ $# -ge 1 ] || usage
command=$1
shift

key=${CORVANE_RELEASE_KEY:-}
out=${CORVANE_RELEASE_DIR:-$root/.state/release}
version="" dist="" package="" deb=0 url_base="" notes=""
if [ "$command" = web ] || [ "$command" = app ]; then
  [ $# -ge 1 ] || usage
  version=$1
  shift
fi
while [ $# -gt 0 ]; do
  case "$1" in
    --key) key=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --dist) dist=$2; shift 2 ;;
    --package) package=$2; shift 2 ;;
    --deb) deb=1; shift ;;
    --url-base) url_base=$2; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    *) usage ;;
  esac
done
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac

# A strict semantic version: what the shell accepts as a bundle's or a release's version.
semver='^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?(\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?$'
if [ -n "$version" ] && ! [[ $version =~ $semver ]]; then
  die "\"$version\" is not a semantic version such as 0.3.0 (no leading v)"
fi

backend_env() {
  if [ -z "${CORVANE_BACKEND_URL:-}" ] || [ -z "${CORVANE_SERVICE_KEY:-}" ]; then
    eval "$("$root/scripts/stack.sh" env)"
  fi
}

bucket_url() {
  backend_env
  printf '%s/storage/v1/object/public/app-updates' "${CORVANE_BACKEND_URL%/}"
}

# sign FILE NAME: the base64 text of the minisign signature file, version in the trusted comment.
sign() {
  [ -n "$key" ] || die "no signing key: pass --key FILE or set CORVANE_RELEASE_KEY"
  [ -f "$key" ] || die "no signing key at $key"
  local sig
  sig=$(mktemp)
  minisign -S -s "$key" -m "$1" -x "$sig" \
    -t "timestamp:$(date +%s)"$'\t'"file:$2"$'\t'"version:$version" >/dev/null \
    || { rm -f "$sig"; die "minisign could not sign $1"; }
  base64 -w0 "$sig"
  rm -f "$sig"
}

# write_json FILE JSON: the value, pretty printed.
write_json() {
  node -e 'require("fs").writeFileSync(process.argv[1], JSON.stringify(JSON.parse(process.argv[2]), null, 2) + "\n")' "$1" "$2"
}

case "$command" in
  web)
    mkdir -p "$out/web"
    if [ -z "$dist" ]; then
      dist="$out/web-dist-$version"
      rm -rf "$dist"
      backend_env
      (cd "$root/web" && VITE_CORVANE_BACKEND_URL=${VITE_CORVANE_BACKEND_URL:-$CORVANE_BACKEND_URL} \
        VITE_CORVANE_PUBLISHABLE_KEY=${VITE_CORVANE_PUBLISHABLE_KEY:-$CORVANE_PUBLISHABLE_KEY} \
        npx vite build --logLevel warn --outDir "$dist" --emptyOutDir) || die "the web client did not build"
    fi
    [ -f "$dist/index.html" ] || die "$dist has no index.html"
    name="web-$version.zip"
    rm -f "$out/web/$name"
    (cd "$dist" && zip -q -r -X -D "$out/web/$name" .) || die "zip failed"
    signature=$(sign "$out/web/$name" "$name")
    write_json "$out/web/latest.json" "$(node -e 'console.log(JSON.stringify({version: process.argv[1], nativeApi: 1, url: "web/" + process.argv[2], signature: process.argv[3]}))' "$version" "$name" "$signature")"
    printf 'web bundle %s: %s (%s bytes) and %s\n' "$version" "$out/web/$name" "$(stat -c %s "$out/web/$name")" "$out/web/latest.json"
    ;;
  app)
    [ -n "$package" ] && [ -f "$package" ] || die "--package FILE is required"
    mkdir -p "$out/desktop"
    if [ $deb -eq 1 ]; then name="corvane-desktop_${version}_amd64.deb"; platform=linux-x86_64-deb
    else name="corvane-desktop-$version"; platform=linux-x86_64; fi
    cp "$package" "$out/desktop/$name"
    [ -n "$url_base" ] || url_base=$(bucket_url)
    case "$url_base" in https://*) ;; *) printf 'release: warning: %s is not https; the shell refuses such a package address\n' "$url_base" >&2 ;; esac
    signature=$(sign "$out/desktop/$name" "$name")
    manifest="$out/desktop/latest.json"
    node -e '
      const fs = require("fs");
      const [file, version, notes, platform, url, signature] = process.argv.slice(1);
      let m = {};
      try { m = JSON.parse(fs.readFileSync(file, "utf8")); } catch {}
      if (m.version !== version) m = { platforms: {} };
      const out = { version, notes: notes || null, pub_date: new Date().toISOString().replace(/\.\d+Z$/, "Z"),
                    platforms: { ...m.platforms, [platform]: { url, signature } } };
      fs.writeFileSync(file, JSON.stringify(out, null, 2) + "\n");
    ' "$manifest" "$version" "$notes" "$platform" "${url_base%/}/desktop/$name" "$signature"
    printf 'application %s (%s): %s and %s\n' "$version" "$platform" "$out/desktop/$name" "$manifest"
    ;;
  publish)
    backend_env
    base="${CORVANE_BACKEND_URL%/}/storage/v1/object/app-updates"
    [ -d "$out" ] || die "nothing to publish in $out"
    upload() {
      local rel=$1 type=$2
      curl -fsS -o /dev/null -X POST "$base/$rel" \
        -H "Authorization: Bearer $CORVANE_SERVICE_KEY" -H "apikey: $CORVANE_SERVICE_KEY" \
        -H "x-upsert: true" -H "content-type: $type" -H "cache-control: no-cache" \
        --data-binary "@$out/$rel" || die "upload of $rel failed"
      printf 'published %s\n' "$rel"
    }
    for dir in web desktop; do
      [ -d "$out/$dir" ] || continue
      for f in "$out/$dir"/*; do
        [ "$(basename "$f")" = latest.json ] && continue
        upload "$dir/$(basename "$f")" application/octet-stream
      done
    done
    for dir in web desktop; do
      if [ -f "$out/$dir/latest.json" ]; then upload "$dir/latest.json" application/json; fi
    done
    ;;
  *) usage ;;
esac
