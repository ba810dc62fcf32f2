#!/usr/bin/env bash
# Runs the host-session end-to-end test inside a network namespace of its own: private
# addresses on a veth pair for the media (the ICE address filter refuses loopback), the
# signalling server and the pages on the namespace's loopback, and an Xvfb display of its own.
# Usage: sessao_host_e2e.sh <telvix> <telvix-sinalizacao> [node script or *.test.js instead of the test]
# TELVIX_E2E_TELA sets the display's size (1920x1080 by default).
set -euo pipefail
AQUI="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export TELVIX_PROGRAMA="$(realpath "$1")"
export TELVIX_SINALIZACAO="$(realpath "$2")"
# the program's update checks go to a closed port on loopback, never to the real update host
export TELVIX_UPDATE_HOST=127.0.0.1:9
# and its STUN server is a closed port on loopback too, never a public one
export TELVIX_STUN=stun:127.0.0.1:9
SCRIPT="${3:+$(realpath "$3")}"

source "$AQUI/namespace.sh"
exigir_ferramentas chromium ip Xvfb xdotool xmessage xev xclip xinput xrandr xset nft turnserver
entrar_namespace "$0" "$@"
preparar_rede

source "$AQUI/../../scripts/lib.sh"
XDG_RUNTIME_DIR="$(mktemp -d)"
export XDG_RUNTIME_DIR
chmod 700 "$XDG_RUNTIME_DIR"
trap 'parar_xvfb; rm -rf "$XDG_RUNTIME_DIR"' EXIT
iniciar_xvfb "${TELVIX_E2E_TELA:-1920x1080}"
# no key autorepeat: on a loaded machine an injected key's press and release can be far enough
# apart for the server to repeat it, and the tests compare the exact keys typed
xset r off
cd "$AQUI"
if [[ "$SCRIPT" == *.test.js ]]; then
  node --experimental-websocket --no-warnings --test --test-concurrency=1 "$SCRIPT"
elif [[ -n "$SCRIPT" ]]; then
  node --experimental-websocket --no-warnings "$SCRIPT"
else
  node --experimental-websocket --no-warnings --test --test-concurrency=1 sessao-host.test.js
fi
