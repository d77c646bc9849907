#!/usr/bin/env bash
# Serves the browser page that `cmake --workflow --preset web` builds, to a
# browser on this computer only (127.0.0.1): the page cannot run when opened
# as a file. Port 0 takes any free port; the line printed names the address.
# Ctrl-C stops it.
# Usage: tools/serve_web.sh [PORT [SITE_DIR]]   (default 8000, build/web/site)
set -euo pipefail
port=${1:-8000}
site=${2:-$(dirname "$0")/../build/web/site}
if [ ! -f "$site/index.html" ]; then
  echo "serve_web: $site/index.html is missing: build it with cmake --workflow --preset web" >&2
  exit 1
fi
exec python3 -u -m http.server "$port" --bind 127.0.0.1 --directory "$site"
