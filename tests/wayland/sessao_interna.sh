# Sourced by sessao_wayland.sh inside the session: the session's user, its own PID namespace,
# its own session bus. Starts the desktop, runs the command ("$@"), stops what it started.
# shellcheck shell=bash

log="$TELVIX_WL_RAIZ_SESSAO/log"
read -r -a monitores <<<"$TELVIX_WL_MONITORES"
pids=()

parar_tudo() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM "${pids[i]}" 2>/dev/null || true; done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    for _ in $(seq 1 40); do kill -0 "${pids[i]}" 2>/dev/null || break; sleep 0.05; done
    kill -KILL "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
}
mostrar_logs() {
  local f
  for f in "$log"/*.log; do
    [[ -s "$f" ]] || continue
    echo "----- $(basename "$f") (últimas linhas)" >&2
    tail -n 40 "$f" >&2
  done
}
falhar() {
  echo "sessao_wayland: $*" >&2
  mostrar_logs
  parar_tudo
  exit 70
}
esperar_arquivo() {  # path, seconds, pid that must stay alive
  local limite=$(($2 * 20))
  for _ in $(seq 1 "$limite"); do
    [[ -e "$1" ]] && return 0
    kill -0 "$3" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

export WAYLAND_DISPLAY="wayland-telvix"
export PIPEWIRE_RUNTIME_DIR="$XDG_RUNTIME_DIR"
# No GPU here: software rendering everywhere, and GTK (the GNOME portal's dialogs) on Wayland.
export GDK_BACKEND=wayland LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1 GTK_A11Y=none
export TELVIX_WL_LOG_COMPOSITOR="$log/compositor.log"

case "$TELVIX_WL_COMPOSITOR" in
  mutter)
    args=(--headless --wayland "--wayland-display=$WAYLAND_DISPLAY")
    [[ "$TELVIX_WL_XWAYLAND" == 1 ]] || args+=(--no-x11)
    for m in "${monitores[@]}"; do args+=(--virtual-monitor "$m"); done
    mutter "${args[@]}" >"$TELVIX_WL_LOG_COMPOSITOR" 2>&1 &
    pids+=($!)
    ;;
  sway)
    config="$TELVIX_WL_RAIZ_SESSAO/log/sway.config"
    {
      if [[ "$TELVIX_WL_XWAYLAND" == 1 ]]; then echo "xwayland enable"; else echo "xwayland disable"; fi
      x=0
      n=1
      for m in "${monitores[@]}"; do
        echo "output HEADLESS-$n resolution $m position $x 0"
        x=$((x + ${m%x*}))
        n=$((n + 1))
      done
      echo "default_border none"
      echo "focus_follows_mouse no"
      # A test's own bindings (the desktop's shortcuts it expects to fire or not).
      if [[ -n "${TELVIX_WL_SWAY_INCLUIR:-}" ]]; then echo "include $TELVIX_WL_SWAY_INCLUIR"; fi
    } >"$config"
    WAYLAND_DISPLAY= WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
      WLR_HEADLESS_OUTPUTS="${#monitores[@]}" \
      sway -c "$config" >"$TELVIX_WL_LOG_COMPOSITOR" 2>&1 &
    pids+=($!)
    ;;
esac
if [[ "$TELVIX_WL_COMPOSITOR" == sway ]]; then
  # sway names its socket itself (wayland-1, ...): the first one in the session's folder.
  for _ in $(seq 1 600); do
    s="$(cd "$XDG_RUNTIME_DIR" && ls wayland-[0-9]* 2>/dev/null | grep -v '\.lock$' | head -n1 || true)"
    [[ -n "$s" ]] && break
    kill -0 "${pids[0]}" 2>/dev/null || break
    sleep 0.05
  done
  [[ -n "$s" ]] || falhar "sway não abriu seu socket"
  export WAYLAND_DISPLAY="$s"
  # swaymsg finds the compositor through SWAYSOCK.
  SWAYSOCK="$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock 2>/dev/null | head -n1 || true)"
  export SWAYSOCK
fi
esperar_arquivo "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" 30 "${pids[0]}" ||
  falhar "$TELVIX_WL_COMPOSITOR não abriu $WAYLAND_DISPLAY"

if [[ "$TELVIX_WL_XWAYLAND" == 1 ]]; then
  # The session's /tmp/.X11-unix is its own: the first socket there is its Xwayland. mutter
  # writes an authority file for it; sway's Xwayland takes local clients without one.
  # mutter also opens a display for its own services: the public one is the one it names.
  for _ in $(seq 1 600); do
    if [[ "$TELVIX_WL_COMPOSITOR" == mutter ]]; then
      n="$(grep -oE 'Using public X11 display :[0-9]+' "$TELVIX_WL_LOG_COMPOSITOR" 2>/dev/null |
        grep -oE '[0-9]+$' | head -n1 || true)"
      n="${n:+X$n}"
    else
      n="$(cd /tmp/.X11-unix && ls X[0-9]* 2>/dev/null | head -n1 || true)"
    fi
    [[ -n "$n" && -S "/tmp/.X11-unix/$n" ]] && break
    n=""
    sleep 0.05
  done
  n="${n:+:${n#X}}"
  [[ -n "$n" ]] || falhar "Xwayland não abriu seu socket"
  export DISPLAY="$n"
  auth="$(ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* 2>/dev/null | head -n1 || true)"
  if [[ -n "$auth" ]]; then export XAUTHORITY="$auth"; else unset XAUTHORITY; fi
fi

pipewire >"$log/pipewire.log" 2>&1 &
pids+=($!)
esperar_arquivo "$XDG_RUNTIME_DIR/pipewire-0" 20 "${pids[-1]}" || falhar "pipewire não abriu pipewire-0"
wireplumber >"$log/wireplumber.log" 2>&1 &
pids+=($!)

# The portals are started by the bus when first called, with this environment.
dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
  XDG_RUNTIME_DIR PIPEWIRE_RUNTIME_DIR HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME \
  GDK_BACKEND LIBGL_ALWAYS_SOFTWARE NO_AT_BRIDGE GTK_A11Y ${DISPLAY:+DISPLAY} \
  ${XAUTHORITY:+XAUTHORITY} || falhar "dbus-update-activation-environment falhou"

set +e
"$@"
rc=$?
set -e
[[ $rc -eq 0 ]] || mostrar_logs
parar_tudo
exit "$rc"
