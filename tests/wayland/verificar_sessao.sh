#!/usr/bin/env bash
# Run inside sessao_wayland.sh: checks that the session offers what the tests rely on.
set -euo pipefail
[[ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ]] || { echo "sem socket Wayland" >&2; exit 1; }
[[ -S "$XDG_RUNTIME_DIR/pipewire-0" ]] || { echo "sem socket do PipeWire" >&2; exit 1; }
read -r -a monitores <<<"$TELVIX_WL_MONITORES"
if [[ "$TELVIX_WL_COMPOSITOR" == mutter ]]; then
  # GNOME's portal answers on mutter (sway's own portal is not installed: it cannot cast here).
  # The portal starts on demand: slow on a busy machine.
  versao="$(gdbus call --session --timeout 120 --dest org.freedesktop.portal.Desktop \
    --object-path /org/freedesktop/portal/desktop \
    --method org.freedesktop.DBus.Properties.Get org.freedesktop.portal.ScreenCast version)"
  [[ "$versao" =~ uint32\ [1-9] ]] || { echo "portal sem ScreenCast: $versao" >&2; exit 1; }
else
  n="$(swaymsg -t get_outputs | grep -c '"name": "HEADLESS-')"
  [[ "$n" -eq ${#monitores[@]} ]] || { echo "sway com $n monitores" >&2; exit 1; }
fi
if [[ "$TELVIX_WL_XWAYLAND" == 1 ]]; then
  xdpyinfo >/dev/null || { echo "Xwayland inalcançável em $DISPLAY" >&2; exit 1; }
fi
echo "sessão $TELVIX_WL_COMPOSITOR ok: $WAYLAND_DISPLAY ${DISPLAY:-}"
