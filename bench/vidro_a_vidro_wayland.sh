#!/usr/bin/env bash
# Glass-to-glass latency and client CPU of both back ends on this machine, in one run: the X11
# back end on a 1280x720 Xvfb, then the Wayland back end on a headless mutter desktop with a
# 1280x720 monitor (portal, PipeWire; tests/wayland/sessao_wayland.sh), each measured by
# bench/vidro_a_vidro_sessao.mjs; the figures side by side (bench/vidro_a_vidro_comparar.mjs).
# Both halves run in one network namespace of their own (tests/e2e/namespace.sh).
# Usage: vidro_a_vidro_wayland.sh <telvix> <telvix-sinalizacao> <marcador> <pessoa>
# TELVIX_BENCH_MANTER=DIR keeps both halves' JSON figures in DIR; TELVIX_BENCH_SESSOES=wayland (or
# x11) runs one half only.
set -euo pipefail
BANCADA="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
RAIZ="$(dirname "$BANCADA")"
AQUI="$RAIZ/tests/e2e"  # namespace.sh looks for playwright-core there
export TELVIX_PROGRAMA="$(realpath "$1")"
export TELVIX_SINALIZACAO="$(realpath "$2")"
export TELVIX_BENCH_MARCADOR="$(realpath "$3")"
export TELVIX_BENCH_PESSOA="$(realpath "$4")"
# the program's update checks go to a closed port on loopback, never to the real update host
export TELVIX_UPDATE_HOST=127.0.0.1:9

source "$AQUI/namespace.sh"
exigir_ferramentas chromium ip Xvfb xdotool mutter pipewire
entrar_namespace "$0" "$@"
preparar_rede
source "$RAIZ/scripts/lib.sh"

saida="$(mktemp -d /tmp/telvix-vidro-sessoes.XXXXXX)"
chmod 755 "$saida"
# the Wayland half runs as the desktop session's own user
install -m 666 /dev/null "$saida/wayland.json"
runtime_x11="$(mktemp -d)"
chmod 700 "$runtime_x11"
limpar() {
  parar_xvfb
  if [[ -n "${TELVIX_BENCH_MANTER:-}" ]]; then mkdir -p "$TELVIX_BENCH_MANTER" && cp "$saida"/*.json "$TELVIX_BENCH_MANTER/" || true; fi
  rm -rf "$saida" "$runtime_x11"
}
trap limpar EXIT
medir=(node --experimental-websocket --no-warnings "$BANCADA/vidro_a_vidro_sessao.mjs")

sessoes="${TELVIX_BENCH_SESSOES:-x11 wayland}"
if [[ "$sessoes" == *x11* ]]; then
  echo "== X11 (Xvfb 1280x720)"
  iniciar_xvfb 1280x720
  (
    cd "$AQUI"
    unset WAYLAND_DISPLAY
    XDG_SESSION_TYPE=x11 XDG_RUNTIME_DIR="$runtime_x11" TELVIX_BENCH_SERVIDOR_PID="$XVFB_PID" \
      TELVIX_BENCH_SAIDA="$saida/x11.json" "${medir[@]}"
  )
  parar_xvfb
  XVFB_PID=""
  unset DISPLAY
fi
if [[ "$sessoes" != *wayland* ]]; then
  node "$BANCADA/vidro_a_vidro_comparar.mjs" "$saida/x11.json"
  exit
fi

echo "== Wayland (mutter headless 1280x720, portal e PipeWire)"
set +e
(
  cd "$AQUI"
  TELVIX_BENCH_SAIDA="$saida/wayland.json" \
    "$RAIZ/tests/wayland/sessao_wayland.sh" --compositor mutter --monitor 1280x720 -- "${medir[@]}"
)
rc=$?
set -e
resultados=()
[[ "$sessoes" == *x11* ]] && resultados+=("$saida/x11.json")
[[ $rc -eq 0 ]] && resultados+=("$saida/wayland.json")
[[ ${#resultados[@]} -eq 0 ]] || node "$BANCADA/vidro_a_vidro_comparar.mjs" "${resultados[@]}"
exit "$rc"
