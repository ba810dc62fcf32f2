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
SCRIPT="${3:+$(realpath "$3")}"

if [[ ! -d "$AQUI/node_modules/playwright-core" ]]; then
  echo "playwright-core ausente (scripts/setup instala)"; exit 77
fi
for p in chromium ip Xvfb xdotool xmessage xev xclip xinput; do
  command -v "$p" >/dev/null || { echo "$p ausente"; exit 77; }
done

if [[ -z "${TELVIX_E2E_NETNS:-}" ]]; then
  export TELVIX_E2E_NETNS=1
  if [[ $(id -u) -eq 0 ]] && unshare -n true 2>/dev/null; then
    exec unshare -n "$0" "$@"
  elif unshare -rn true 2>/dev/null; then
    exec unshare -rn "$0" "$@"
  fi
  echo "sem namespace de rede disponível"; exit 77
fi

ip link set lo up
if ip link add telvix0 type veth peer name telvix1 2>/dev/null; then
  ip addr add 10.77.0.1/24 dev telvix0
  ip addr add 10.77.0.2/24 dev telvix1
  ip link set telvix0 up
  ip link set telvix1 up
else
  ip addr add 10.77.0.1/24 dev lo
  ip addr add 10.77.0.2/24 dev lo
fi

source "$AQUI/../../scripts/lib.sh"
XDG_RUNTIME_DIR="$(mktemp -d)"
export XDG_RUNTIME_DIR
chmod 700 "$XDG_RUNTIME_DIR"
fd_arquivo="$(mktemp)"
Xvfb -displayfd 1 -screen 0 "${TELVIX_E2E_TELA:-1920x1080}x24" -nolisten tcp +extension RANDR \
  >"$fd_arquivo" 2>/dev/null &
XVFB_PID=$!
trap 'parar_xvfb; rm -rf "$XDG_RUNTIME_DIR" "$fd_arquivo"' EXIT
for _ in $(seq 1 100); do
  [[ -s "$fd_arquivo" ]] && break
  sleep 0.05
done
export DISPLAY=":$(head -n1 "$fd_arquivo")"
cd "$AQUI"
if [[ "$SCRIPT" == *.test.js ]]; then
  node --experimental-websocket --no-warnings --test --test-concurrency=1 "$SCRIPT"
elif [[ -n "$SCRIPT" ]]; then
  node --experimental-websocket --no-warnings "$SCRIPT"
else
  node --experimental-websocket --no-warnings --test --test-concurrency=1 sessao-host.test.js
fi
