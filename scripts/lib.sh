# Shared by scripts/run and scripts/test.
RAIZ="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TELVIX_BUILD:-$RAIZ/build}"

compilar() {
  local gerar=()
  [[ -f "$BUILD/build.ninja" ]] || gerar=(-G Ninja)
  # ccache, where present, lets several checkouts share their compilations.
  if command -v ccache >/dev/null; then
    gerar+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$RAIZ")}" CCACHE_NOHASHDIR=1
  fi
  cmake -S "$RAIZ" -B "$BUILD" "${gerar[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD" -j "$(nproc)"
}

# iniciar_xvfb [LARGURAxALTURA]: starts a private Xvfb (1920x1080 by default) and exports
# DISPLAY; the caller stops it with parar_xvfb.
XVFB_PID=""
iniciar_xvfb() {
  local fd_arquivo
  fd_arquivo="$(mktemp)"
  Xvfb -displayfd 1 -screen 0 "${1:-1920x1080}x24" -nolisten tcp -noreset +extension RANDR \
    >"$fd_arquivo" 2>/dev/null &
  XVFB_PID=$!
  for _ in $(seq 1 100); do
    [[ -s "$fd_arquivo" ]] && break
    sleep 0.05
  done
  export DISPLAY=":$(head -n1 "$fd_arquivo")"
  rm -f "$fd_arquivo"
}
parar_xvfb() {
  if [[ -n "$XVFB_PID" ]]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; fi
}

# Chromium's and Qt WebEngine's sandboxes refuse to start as root.
if [[ $(id -u) -eq 0 ]]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
