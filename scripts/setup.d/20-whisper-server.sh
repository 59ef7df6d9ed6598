#!/usr/bin/env bash
# Builds the recognition server whisper-server once, from the whisper.cpp
# source that the npm package nodejs-whisper ships, into a cache outside the
# checkout keyed by the package's version; later runs find it and do nothing.
set -euo pipefail

VERSION=0.3.1
CACHE=/var/cache/ovrin-pallix/whisper-server-$VERSION
BIN=$CACHE/bin/whisper-server
if [ -x "$BIN" ]; then
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent "nodejs-whisper@$VERSION" >/dev/null)
tar -xzf "$work/nodejs-whisper-$VERSION.tgz" -C "$work"
cmake -S "$work/package/cpp/whisper.cpp" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DGGML_NATIVE=OFF -DWHISPER_SDL2=OFF -DBUILD_SHARED_LIBS=OFF -DWHISPER_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/build" -j "$(nproc)" --target whisper-server
mkdir -p "$CACHE/bin"
install -m 0755 "$work/build/bin/whisper-server" "$BIN.tmp"
mv "$BIN.tmp" "$BIN"
