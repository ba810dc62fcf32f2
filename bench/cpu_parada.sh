#!/usr/bin/env bash
# Host CPU of the client program on a still screen, thread by thread (bench/cpu_parada.mjs): the
# host-session end-to-end set-up on a 1280x720 display.
# Usage: cpu_parada.sh <telvix> <telvix-sinalizacao>
set -euo pipefail
AQUI="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export TELVIX_E2E_TELA=1280x720
exec "$AQUI/../tests/e2e/sessao_host_e2e.sh" "$1" "$2" "$AQUI/cpu_parada.mjs"
