#!/usr/bin/env bash
# Glass-to-glass benchmark at 720p: the host-session end-to-end set-up on a 1280x720 display.
# Usage: vidro_a_vidro.sh <telvix> <telvix-sinalizacao>
set -euo pipefail
AQUI="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export TELVIX_E2E_TELA=1280x720
exec "$AQUI/../tests/e2e/sessao_host_e2e.sh" "$1" "$2" "$AQUI/vidro_a_vidro.mjs"
