#!/usr/bin/env bash
# Glass-to-glass latency and client CPU of both back ends on this machine, in one run: the X11
# back end on a 1280x720 Xvfb and the Wayland back end on a headless mutter desktop with a
# 1280x720 monitor (portal, PipeWire; tests/wayland/sessao_wayland.sh), each half measured by
# bench/vidro_a_vidro_sessao.mjs; the figures side by side (bench/vidro_a_vidro_comparar.mjs).
# The halves alternate over TELVIX_BENCH_RODADAS rounds (2), so that both meet the machine's load
# alike; each half measures TELVIX_BENCH_AMOSTRAS changes (60). Everything runs in one network
# namespace of its own (tests/e2e/namespace.sh).
# Usage: vidro_a_vidro_wayland.sh <telvix> <telvix-sinalizacao> <marcador> <pessoa>
# TELVIX_BENCH_MANTER=DIR keeps the halves' JSON figures in DIR; TELVIX_BENCH_SESSOES=wayland (or
# x11) runs one back end only.
set -euo pipefail
BANCADA="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
RAIZ="$(dirname "$BANCADA")"
AQUI="$RAIZ/tests/e2e"  # namespace.sh looks for playwright-core there
export TELVIX_PROGRAMA="$(realpath "$1")"
export TELVIX_SINALIZACAO="$(realpath "$2")"
export TELVIX_BENCH_MARCADOR="$(realpath "$3")"
export TELVIX_BENCH_PESSOA="$(realpath "$4")"
export TELVIX_BENCH_AMOSTRAS="${TELVIX_BENCH_AMOSTRAS:-60}"
# the program's update checks go to a closed port on loopback, never to the real update host
export TELVIX_UPDATE_HOST=127.0.0.1:9
# and its STUN requests to a closed one
export TELVIX_STUN=stun:127.0.0.1:9

source "$AQUI/namespace.sh"
exigir_ferramentas chromium ip Xvfb xdotool mutter pipewire
entrar_namespace "$0" "$@"
preparar_rede
source "$RAIZ/scripts/lib.sh"

saida="$(mktemp -d /tmp/telvix-vidro-sessoes.XXXXXX)"
chmod 755 "$saida"
runtime_x11="$(mktemp -d)"
chmod 700 "$runtime_x11"
limpar() {
  parar_xvfb
  if [[ -n "${TELVIX_BENCH_MANTER:-}" ]]; then
    mkdir -p "$TELVIX_BENCH_MANTER" && cp "$saida"/*.json "$TELVIX_BENCH_MANTER/" 2>/dev/null || true
  fi
  rm -rf "$saida" "$runtime_x11"
}
trap limpar EXIT
medir=(node --experimental-websocket --no-warnings "$BANCADA/vidro_a_vidro_sessao.mjs")

meio_x11() {  # round
  echo "== X11 (Xvfb 1280x720), rodada $1"
  iniciar_xvfb 1280x720
  (
    cd "$AQUI"
    unset WAYLAND_DISPLAY
    XDG_SESSION_TYPE=x11 XDG_RUNTIME_DIR="$runtime_x11" TELVIX_BENCH_SERVIDOR_PID="$XVFB_PID" \
      TELVIX_BENCH_SAIDA="$saida/x11-$1.json" "${medir[@]}"
  )
  parar_xvfb
  XVFB_PID=""
  unset DISPLAY
}

meio_wayland() {  # round
  echo "== Wayland (mutter headless 1280x720, portal e PipeWire), rodada $1"
  # the measuring half runs as the desktop session's own user
  install -m 666 /dev/null "$saida/wayland-$1.json"
  (
    cd "$AQUI"
    TELVIX_BENCH_SAIDA="$saida/wayland-$1.json" \
      "$RAIZ/tests/wayland/sessao_wayland.sh" --compositor mutter --monitor 1280x720 -- "${medir[@]}"
  ) || {
    local rc=$?
    rm -f "$saida/wayland-$1.json"
    return "$rc"
  }
}

sessoes="${TELVIX_BENCH_SESSOES:-x11 wayland}"
rc=0
for r in $(seq 1 "${TELVIX_BENCH_RODADAS:-2}"); do
  if [[ "$sessoes" == *x11* ]]; then meio_x11 "$r"; fi
  if [[ "$sessoes" == *wayland* && $rc -eq 0 ]]; then
    set +e
    meio_wayland "$r"
    rc=$?
    set -e
  fi
done
shopt -s nullglob
resultados=("$saida"/*.json)
[[ ${#resultados[@]} -eq 0 ]] || node "$BANCADA/vidro_a_vidro_comparar.mjs" "${resultados[@]}"
exit "$rc"
