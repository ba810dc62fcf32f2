#!/usr/bin/env bash
# Runs the Wayland end-to-end test: a network namespace of its own (as sessao_host_e2e.sh), and
# in it a private headless GNOME desktop (mutter with Xwayland, PipeWire, the portal:
# tests/wayland/sessao_wayland.sh) where the test, the real program and the agent's browser run
# as the desktop's user.
# Usage: atendimento_wayland_e2e.sh <telvix> <telvix-sinalizacao> <telvix_pessoa_wayland>
#        <telvix_janela_wayland> [*.test.js instead of the test]
set -euo pipefail
AQUI="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export TELVIX_PROGRAMA="$(realpath "$1")"
export TELVIX_SINALIZACAO="$(realpath "$2")"
export TELVIX_PESSOA_WAYLAND="$(realpath "$3")"
export TELVIX_JANELA_WAYLAND="$(realpath "$4")"
# the program's update checks go to a closed port on loopback, never to the real update host
export TELVIX_UPDATE_HOST=127.0.0.1:9
TESTE="$(realpath "${5:-$AQUI/atendimento-wayland.test.js}")"

source "$AQUI/namespace.sh"
exigir_ferramentas chromium ip node
entrar_namespace "$0" "$@"
preparar_rede

cd "$AQUI"
exec "$AQUI/../wayland/sessao_wayland.sh" --compositor mutter --xwayland --monitor 1280x720 -- \
  node --experimental-websocket --no-warnings --test --test-concurrency=1 "$TESTE"
