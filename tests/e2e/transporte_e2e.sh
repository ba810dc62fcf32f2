#!/usr/bin/env bash
# Runs the transport end-to-end test inside a network namespace of its own: two veth ends
# with private addresses (loopback is refused by the ICE address filter), nothing reachable
# beyond them. Usage: transporte_e2e.sh <par_e2e executable>
set -euo pipefail
AQUI="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export TELVIX_PAR_E2E="$(realpath "$1")"

if [[ ! -d "$AQUI/node_modules/playwright-core" ]]; then
  echo "playwright-core ausente (scripts/setup instala)"; exit 77
fi
for p in chromium turnserver ip; do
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
  # no veth in this kernel: the same private addresses on the namespace's loopback device
  ip addr add 10.77.0.1/24 dev lo
  ip addr add 10.77.0.2/24 dev lo
fi
export HOME="${TMPDIR:-/tmp}"
cd "$AQUI"
exec node --test --test-concurrency=1 ${TELVIX_E2E_FILTRO:+--test-name-pattern="$TELVIX_E2E_FILTRO"} ${TELVIX_E2E_ARQUIVOS:-transporte.test.js transporte_perda.test.js}
