#!/usr/bin/env bash
# Runs the many-sessions transport test inside a network namespace of its own (loopback is
# refused by the ICE address filter). Usage: sessoes_transporte_e2e.sh <test executable> [args]
set -euo pipefail
AQUI="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
PROGRAMA="$(realpath "$1")"
shift

source "$AQUI/namespace.sh"
command -v ip >/dev/null || { echo "ip ausente"; exit 77; }
entrar_namespace "$0" "$PROGRAMA" "$@"
preparar_rede
exec "$PROGRAMA" "$@"
