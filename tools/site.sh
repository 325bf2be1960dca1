#!/usr/bin/env bash
# Builds the documentation site into site/ (not committed) with pkgdown, from the package
# installed in .lib, then looks at it as a reader would: headless Chromium renders the home
# page, one reference page and the article into screenshots (build/site-check/), and
# tools/check-site.R fails on a blank page, a missing figure, an example that errs or a broken
# internal link.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/site-check
rm -rf site "$out"
mkdir -p "$out"

# No network: pkgdown would otherwise ask CRAN whether the package is published there.
Rscript -e 'options(pkgdown.internet = FALSE)
            pkgdown::build_site(".", install = FALSE, new_process = FALSE, preview = FALSE)' \
  > "$out/build.log" 2>&1 ||
  { tail -n 40 "$out/build.log"; echo "pkgdown failed; see $out/build.log"; exit 1; }

profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
sandbox=()
# Chromium refuses to start as root with its sandbox on.
[ "$(id -u)" -ne 0 ] || sandbox=(--no-sandbox)
browse() {
  chromium --headless --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" "${sandbox[@]}" --hide-scrollbars --window-size=1280,1600 \
    --virtual-time-budget=10000 "$@" 2>> "$out/chromium.log"
}

# A blank page's screenshot at the same size is the yardstick for "nothing drawn".
browse --screenshot="$out/blank.png" "data:text/html,<html><body></body></html>" > /dev/null
for page in index.html reference/fit_ff.html articles/regression-with-curves.html; do
  name=$(basename "$page" .html)
  url="file://$PWD/site/$page"
  browse --screenshot="$out/$name.png" "$url" > /dev/null
  browse --dump-dom "$url" > "$out/$name.dom.html"
done

Rscript tools/check-site.R site "$out" index.html reference/fit_ff.html \
  articles/regression-with-curves.html
