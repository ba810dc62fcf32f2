# Shared by scripts/run and scripts/test.
RAIZ="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TELVIX_BUILD:-$RAIZ/build}"

# opcoes_cmake PASTA: the first arguments of cmake's configure step for the build folder PASTA,
# in the array GERAR: the generator for a new folder and, where present, ccache, which lets
# several checkouts share their compilations.
opcoes_cmake() {
  GERAR=()
  [[ -f "$1/build.ninja" ]] || GERAR=(-G Ninja)
  if command -v ccache >/dev/null; then
    GERAR+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$RAIZ")}" CCACHE_NOHASHDIR=1
  fi
}

# opcoes_debian: the compiler and linker flags Debian builds its packages with, all of its
# hardening on (fortify, stack protector, relro, bind-now; PIE is the compiler's default), as
# cmake arguments in the array DEBIAN. The development build takes them too: the tests run the
# program as it is shipped, and the package's build finds every object of the program already
# compiled (ccache) instead of compiling it all a second time.
opcoes_debian() {
  bandeira_deb() { (cd "$RAIZ" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"); }
  DEBIAN=(
    -DCMAKE_C_FLAGS="$(bandeira_deb CPPFLAGS) $(bandeira_deb CFLAGS)"
    -DCMAKE_CXX_FLAGS="$(bandeira_deb CPPFLAGS) $(bandeira_deb CXXFLAGS)"
    -DCMAKE_EXE_LINKER_FLAGS="$(bandeira_deb LDFLAGS)"
    -DCMAKE_SHARED_LINKER_FLAGS="$(bandeira_deb LDFLAGS)"
    -DCMAKE_MODULE_LINKER_FLAGS="$(bandeira_deb LDFLAGS)"
  )
}

compilar() {
  opcoes_cmake "$BUILD"
  opcoes_debian
  cmake -S "$RAIZ" -B "$BUILD" "${GERAR[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${DEBIAN[@]}" >/dev/null
  cmake --build "$BUILD" -j "$(nproc)"
}

# compilar_pacote ALVO...: builds only the named targets with Debian's flags (opcoes_debian), in
# a build folder of their own ($BUILD_PACOTE), so the package never carries what a development
# build left behind.
BUILD_PACOTE="${TELVIX_BUILD_PACOTE:-$BUILD-pacote}"
compilar_pacote() {
  opcoes_cmake "$BUILD_PACOTE"
  opcoes_debian
  cmake -S "$RAIZ" -B "$BUILD_PACOTE" "${GERAR[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${DEBIAN[@]}" >/dev/null
  cmake --build "$BUILD_PACOTE" -j "$(nproc)" --target "$@"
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
