#!/usr/bin/env bash
# Run inside sessao_wayland.sh: checks that the session offers what the tests rely on.
set -euo pipefail
[[ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ]] || { echo "sem socket Wayland" >&2; exit 1; }
[[ -S "$XDG_RUNTIME_DIR/pipewire-0" ]] || { echo "sem socket do PipeWire" >&2; exit 1; }
interfaces="$(gdbus introspect --session --dest org.freedesktop.portal.Desktop \
  --object-path /org/freedesktop/portal/desktop)"
grep -q 'interface org.freedesktop.portal.ScreenCast' <<<"$interfaces" ||
  { echo "portal sem ScreenCast" >&2; exit 1; }
if [[ "$TELVIX_WL_XWAYLAND" == 1 ]]; then
  xdpyinfo >/dev/null || { echo "Xwayland inalcançável em $DISPLAY" >&2; exit 1; }
fi
echo "sessão $TELVIX_WL_COMPOSITOR ok: $WAYLAND_DISPLAY ${DISPLAY:-}"
