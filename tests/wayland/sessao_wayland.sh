#!/usr/bin/env bash
# A private Wayland desktop session for a test, then a command run inside it.
#
#   tests/wayland/sessao_wayland.sh [options] [--] COMMAND [ARGS...]
#
# Options (each also read from the environment variable shown, the option wins):
#   --compositor mutter|sway   TELVIX_WL_COMPOSITOR  (default mutter). mutter 43 headless with a
#                              virtual monitor and XDG_CURRENT_DESKTOP=GNOME (the GNOME portal
#                              answers); sway headless with the pixman renderer
#                              (XDG_CURRENT_DESKTOP=sway).
#   --monitor LxA              TELVIX_WL_MONITORES   (space separated), default 1280x720. Repeat
#                              the option for more monitors, the first being the main one; they
#                              sit side by side, left to right.
#   --xwayland                 TELVIX_WL_XWAYLAND=1. Also run Xwayland as a real session does:
#                              the command gets DISPLAY and XAUTHORITY for it.
#   --usuario NOME             TELVIX_WL_USUARIO     (default telvix-wl). The compositors refuse to
#                              run as root: the whole session runs as this unprivileged system
#                              user, created on first use (no home; HOME is a scratch folder).
#   (sway only)                TELVIX_WL_SWAY_INCLUIR: a file of sway configuration included in
#                              the session's (a test's own key bindings); readable by the user.
#   --manter DIR               TELVIX_WL_LOGS. Copy the compositor's, PipeWire's and the portals'
#                              logs into DIR at the end (they are printed on failure anyway).
#
# In one dbus-run-session, in order: the compositor (waited for through its socket), pipewire
# (waited for through pipewire-0), wireplumber, then dbus-update-activation-environment so that
# the bus starts xdg-desktop-portal and its back ends on demand. COMMAND then runs with:
#   WAYLAND_DISPLAY XDG_RUNTIME_DIR XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP
#   DBUS_SESSION_BUS_ADDRESS HOME, and DISPLAY/XAUTHORITY with --xwayland,
#   TELVIX_WL_COMPOSITOR, TELVIX_WL_MONITORES (the monitors as given),
#   TELVIX_WL_LOG_COMPOSITOR (path of the compositor's log, readable while it runs).
#   SWAYSOCK on sway (for swaymsg).
# The rest of the caller's environment is passed on (PATH, TELVIX_*, QT_*, ...).
# Everything runs in a PID namespace of its own: when COMMAND ends, what the session started
# is stopped by pid (then the namespace ends whatever the bus activated), and the scratch
# folders are removed. The exit status is COMMAND's; 77 when the session could not start
# because the machine lacks a facility (printed), 70 when it failed to start.
#
# Files COMMAND needs must be readable by the session's user (the build tree usually is).
set -euo pipefail

AQUI="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# --- inner stage: inside the namespace, as the session's user, on the session bus ---------------
if [[ "${1:-}" == "--estagio-interno" ]]; then
  shift
  # shellcheck source=tests/wayland/sessao_interna.sh
  source "$AQUI/sessao_interna.sh"
  exit $?
fi

compositor="${TELVIX_WL_COMPOSITOR:-mutter}"
read -r -a monitores <<<"${TELVIX_WL_MONITORES:-}"
xwayland="${TELVIX_WL_XWAYLAND:-0}"
usuario="${TELVIX_WL_USUARIO:-telvix-wl}"
logs="${TELVIX_WL_LOGS:-}"
monitores_dados=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --compositor) compositor="$2"; shift 2 ;;
    --monitor) monitores_dados+=("$2"); shift 2 ;;
    --xwayland) xwayland=1; shift ;;
    --usuario) usuario="$2"; shift 2 ;;
    --manter) logs="$2"; shift 2 ;;
    --) shift; break ;;
    -*) echo "sessao_wayland: opção desconhecida $1" >&2; exit 64 ;;
    *) break ;;
  esac
done
[[ ${#monitores_dados[@]} -gt 0 ]] && monitores=("${monitores_dados[@]}")
[[ ${#monitores[@]} -gt 0 ]] || monitores=(1280x720)
if [[ $# -eq 0 ]]; then
  echo "uso: sessao_wayland.sh [--compositor mutter|sway] [--monitor LxA]... [--xwayland] -- COMANDO" >&2
  exit 64
fi
for m in "${monitores[@]}"; do
  [[ "$m" =~ ^[0-9]+x[0-9]+$ ]] || { echo "sessao_wayland: monitor inválido: $m" >&2; exit 64; }
done

pular() { echo "SKIP: $*" >&2; exit 77; }
[[ $(id -u) -eq 0 ]] || pular "sessão Wayland de teste precisa de root (cria o usuário e o namespace)"
case "$compositor" in
  mutter) command -v mutter >/dev/null || pular "mutter não instalado (scripts/setup)" ;;
  sway) command -v sway >/dev/null || pular "sway não instalado (scripts/setup)" ;;
  *) echo "sessao_wayland: compositor desconhecido: $compositor" >&2; exit 64 ;;
esac
for p in pipewire wireplumber dbus-run-session dbus-update-activation-environment setpriv unshare; do
  command -v "$p" >/dev/null || pular "$p não instalado (scripts/setup)"
done
if [[ "$xwayland" == 1 ]]; then command -v Xwayland >/dev/null || pular "Xwayland não instalado"; fi

# The user: created once, under a lock since tests start sessions side by side.
if ! id -u "$usuario" >/dev/null 2>&1; then
  (
    flock 9
    id -u "$usuario" >/dev/null 2>&1 ||
      useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
        --user-group "$usuario"
  ) 9>/run/lock/telvix-sessao-wayland.lock
fi
uid="$(id -u "$usuario")"
gid="$(id -g "$usuario")"

raiz_sessao="$(mktemp -d /tmp/telvix-wl.XXXXXX)"
chmod 755 "$raiz_sessao"
mkdir -m 700 "$raiz_sessao/run" "$raiz_sessao/home"
mkdir -m 755 "$raiz_sessao/log"
chown "$uid:$gid" "$raiz_sessao/run" "$raiz_sessao/home" "$raiz_sessao/log"
limpar() {
  if [[ -n "$logs" ]]; then mkdir -p "$logs" && cp -r "$raiz_sessao/log/." "$logs/" 2>/dev/null || true; fi
  rm -rf "$raiz_sessao"
}
trap limpar EXIT

export TELVIX_WL_COMPOSITOR="$compositor"
export TELVIX_WL_MONITORES="${monitores[*]}"
export TELVIX_WL_XWAYLAND="$xwayland"
export TELVIX_WL_RAIZ_SESSAO="$raiz_sessao"
export XDG_RUNTIME_DIR="$raiz_sessao/run"
export HOME="$raiz_sessao/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_SESSION_TYPE=wayland
unset DISPLAY XAUTHORITY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
case "$compositor" in
  mutter) export XDG_CURRENT_DESKTOP=GNOME ;;
  sway) export XDG_CURRENT_DESKTOP=sway ;;
esac

# The namespace's first process is the session's user on its own bus; when it ends (or this
# script is killed), the kernel ends whatever is left in the namespace.
# Xwayland's sockets go to a folder of the session's own (mounted over /tmp/.X11-unix in the
# namespace), so sessions side by side and the machine's own X servers never meet.
mkdir -m 1777 "$raiz_sessao/x11"
# A machine that never ran an X server has no /tmp/.X11-unix to mount over: made as X makes it.
[[ -d /tmp/.X11-unix ]] || install -d -m 1777 /tmp/.X11-unix
set +e
unshare --pid --kill-child --mount-proc --propagation private \
  bash -c 'u="$2" g="$3"; mount --bind "$1/x11" /tmp/.X11-unix && shift 3 &&
    exec setpriv --reuid "$u" --regid "$g" --init-groups --inh-caps=-all "$@"' \
  _ "$raiz_sessao" "$uid" "$gid" \
  dbus-run-session -- bash "$AQUI/sessao_wayland.sh" --estagio-interno "$@"
rc=$?
set -e
# Xwayland's lock files of this session (its sockets were in the session's own folder), left
# behind when it was killed: the ones its user wrote for the displays whose sockets it had.
for s in "$raiz_sessao"/x11/X*; do
  [[ -e "$s" ]] || continue
  trava="/tmp/.X${s##*/X}-lock"
  if [[ -f "$trava" && "$(stat -c %U "$trava")" == "$usuario" ]]; then rm -f "$trava"; fi
done
exit "$rc"
