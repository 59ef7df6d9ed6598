#!/usr/bin/env bash
# The MCP client used by the end-to-end tests: the official SDK from npm, driven
# by Node. Kept in a cache folder outside the checkout, keyed by version, so
# reruns do nothing. tests/CMakeLists.txt names the same folder
# (PALLIX_MCP_SDK_DIR).
set -euo pipefail

SDK=@modelcontextprotocol/sdk@1.32.2
CACHE=/var/cache/ovrin-pallix
DIR="$CACHE/node/mcp-sdk-1.32.2"

marker="$DIR/node_modules/@modelcontextprotocol/sdk/package.json"
if [ -f "$marker" ]; then
  exit 0
fi

mkdir -p "$CACHE/node"
tmp=$(mktemp -d "$CACHE/node/.mcp-sdk-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
# --ignore-scripts: nothing of the packages runs at install time.
echo '{"name":"mcp-sdk-client","private":true,"type":"module"}' >"$tmp/package.json"
(cd "$tmp" && npm install --no-audit --no-fund --ignore-scripts "$SDK" >/dev/null)
[ -f "$tmp/node_modules/@modelcontextprotocol/sdk/package.json" ] || {
  echo "30-mcp-sdk: the SDK is missing after npm install" >&2; exit 1; }
rm -rf "$DIR"
mv "$tmp" "$DIR"
trap - EXIT
echo "30-mcp-sdk: installed into $DIR"
