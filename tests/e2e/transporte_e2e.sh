#!/usr/bin/env bash
# Runs the transport end-to-end test inside a network namespace of its own: two veth ends
# with private addresses (loopback is refused by the ICE address filter), nothing reachable
# beyond them. Usage: transporte_e2e.sh <par_e2e executable>
set -euo pipefail
AQUI="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export TELVIX_PAR_E2E="$(realpath "$1")"

source "$AQUI/namespace.sh"
exigir_ferramentas chromium turnserver ip
entrar_namespace "$0" "$@"
preparar_rede
export HOME="${TMPDIR:-/tmp}"
cd "$AQUI"
exec node --test --test-concurrency=1 ${TELVIX_E2E_FILTRO:+--test-name-pattern="$TELVIX_E2E_FILTRO"} ${TELVIX_E2E_ARQUIVOS:-transporte.test.js transporte_perda.test.js}
