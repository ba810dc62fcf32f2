#!/usr/bin/env bash
# The Debian package as a user meets it, in a fresh Debian 12 root that this test makes with
# mmdebstrap from Debian's archive:
#   - the package (and the next version's) is built by scripts/package and is lintian-clean of
#     errors;
#   - `apt install ./telvix_<versão>_amd64.deb` pulls in what it needs; the installed program
#     answers --version and, started on Xvfb, shows its window once its page has loaded; the
#     installation's marker, polkit actions, user unit (not enabled) and update timer (enabled)
#     are in place;
#   - updates end to end, from a signed manifest and packages served over HTTPS on loopback by
#     telvix-servidor-atualizacao: the system timer's pass (`telvix --atualizar-sistema`, as
#     root) waits while a copy is open, refuses a tampered package with its message and
#     installs nothing, then downloads, checks and installs the next version, which is then the
#     one that runs;
#   - `apt remove` leaves no unit, marker or policy behind.
# The packages that mmdebstrap and apt download are kept in $TELVIX_CACHE_PACOTES
# (/var/cache/telvix-teste-pacote by default), so only the first run downloads.
#
# Usage: pacote_test.sh FONTE BUILD VERSAO VERSAO_SEGUINTE
set -euo pipefail

FONTE="$1" BUILD="$2" V1="$3" V2="$4"
SERVIDOR="$BUILD/tools/telvix-servidor-atualizacao"
CACHE="${TELVIX_CACHE_PACOTES:-/var/cache/telvix-teste-pacote}/apt"
T="$BUILD/teste-pacote"
R="$T/raiz"

if [[ $(id -u) -ne 0 ]]; then
  echo "SKIP: montar e usar uma raiz Debian (chroot, mount) exige root"
  exit 77
fi
for p in mmdebstrap lintian dpkg-shlibdeps Xvfb xdotool; do
  command -v "$p" >/dev/null || { echo "FALHA: $p não instalado (scripts/setup instala)"; exit 1; }
done

INICIO=$SECONDS
passo() { echo "== [$((SECONDS - INICIO)) s] $*"; }
falhar() { echo "FALHA: $*" >&2; exit 1; }

PIDS=()
MONTADOS=()
limpar() {
  local p
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  for ((i = ${#MONTADOS[@]} - 1; i >= 0; i--)); do umount -R "${MONTADOS[i]}" 2>/dev/null || umount -lR "${MONTADOS[i]}" 2>/dev/null || true; done
  parar_xvfb
  # Only a root with nothing mounted in it is removed.
  if [[ -d "$R" ]] && ! grep -q " $R/" /proc/self/mounts; then rm -rf "$R"; fi
}
source "$FONTE/scripts/lib.sh"
trap limpar EXIT

rm -rf "$T"
mkdir -p "$T" "$CACHE"

passo "pacotes $V1 e $V2"
"$FONTE/scripts/package" "$BUILD/app/telvix" "$V1" "$T/v1" >/dev/null
"$FONTE/scripts/package" "$BUILD/app/telvix_versao_seguinte" "$V2" "$T/v2" >/dev/null
DEB1="$T/v1/telvix_${V1}_amd64.deb"
DEB2="$T/v2/telvix_${V2}_amd64.deb"
[[ -f "$DEB1" && -f "$DEB2" && -f "$T/v1/telvix-$V1-portatil-amd64.tar.gz" ]] || falhar "pacotes não gerados"
tar -tzf "$T/v1/telvix-$V1-portatil-amd64.tar.gz" | grep -x "telvix-$V1-portatil/telvix" >/dev/null ||
  falhar "a cópia portátil não traz o programa"

passo "lintian"
lintian --fail-on error --suppress-tags no-manual-page "$DEB1" || falhar "lintian achou erros em $DEB1"

passo "raiz Debian 12 nova (mmdebstrap)"
# dpkg's unsafe I/O (no fsync of each file) only makes a throw-away root faster to fill.
mmdebstrap --quiet --variant=apt --mode=root --skip=cleanup/apt --skip=essential/unlink \
  --dpkgopt=force-unsafe-io \
  --setup-hook='mkdir -p "$1"/var/cache/apt/archives/' \
  --setup-hook="sync-in '$CACHE' /var/cache/apt/archives/" \
  --customize-hook="sync-out /var/cache/apt/archives '$CACHE'" \
  bookworm "$R" \
  "deb http://deb.debian.org/debian bookworm main" \
  "deb http://deb.debian.org/debian bookworm-updates main" \
  "deb http://deb.debian.org/debian-security bookworm-security main"

montar() {  # montar ORIGEM DESTINO [opções de mount]
  mkdir -p "$2"
  mount "${@:3}" "$1" "$2"
  MONTADOS+=("$2")
}
montar proc "$R/proc" -t proc
montar /sys "$R/sys" --rbind
mount --make-rslave "$R/sys"
montar /dev "$R/dev" --rbind
mount --make-rslave "$R/dev"
montar "$CACHE" "$R/var/cache/apt/archives" --bind
NO_CHROOT=(chroot "$R" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8)
no_chroot() { "${NO_CHROOT[@]}" "$@"; }

passo "apt install ./telvix_${V1}_amd64.deb"
cp "$DEB1" "$DEB2" "$R/root/"
no_chroot env DEBIAN_FRONTEND=noninteractive apt-get -o APT::Sandbox::User=root \
  -o DPkg::Options::=--force-unsafe-io -q install -y \
  "/root/telvix_${V1}_amd64.deb" >"$T/apt-install.log" 2>&1 || { tail -30 "$T/apt-install.log"; falhar "apt install"; }
echo "   $(grep -c '^Setting up' "$T/apt-install.log") pacotes configurados"

passo "o programa instalado"
[[ "$(no_chroot telvix --version)" == "Telvix $V1" ]] || falhar "--version: $(no_chroot telvix --version)"
for f in /usr/bin/telvix /etc/telvix/installed /usr/lib/telvix/instalar-atualizacao \
  /usr/share/polkit-1/actions/com.orbalin.telvix.policy /usr/lib/systemd/user/telvix.service \
  /usr/lib/systemd/system/telvix-atualizacao.service /usr/lib/systemd/system/telvix-atualizacao.timer \
  /usr/share/applications/telvix.desktop /usr/share/icons/hicolor/64x64/apps/telvix.png; do
  [[ -e "$R$f" ]] || falhar "falta $f"
done
[[ -L "$R/etc/systemd/system/timers.target.wants/telvix-atualizacao.timer" ]] ||
  falhar "o timer de atualização não foi ativado"
if compgen -G "$R/etc/systemd/user/*.wants/telvix.service" >/dev/null; then
  falhar "a unidade de usuário foi ativada sem o usuário pedir"
fi

# Two update hosts on loopback: the next version as published, and the same one tampered with.
servidor() {  # servidor PASTA [--adulterar]
  mkfifo "$T/$1.fifo"
  "$SERVIDOR" --pacote "$DEB2" --versao "$V2" --pasta "$T/$1" "${@:2}" <"$T/$1.fifo" \
    >/dev/null 2>"$T/$1.log" &
  PIDS+=($!)
  exec {fd}>"$T/$1.fifo"  # held open: the server runs until the test ends
  for _ in $(seq 1 100); do [[ -s "$T/$1/host.txt" ]] && break; sleep 0.05; done
  [[ -s "$T/$1/host.txt" ]] || falhar "o servidor de atualização $1 não subiu"
  cp "$T/$1/ca.pem" "$R/root/$1.pem"
}
servidor bom
servidor adulterado --adulterar
atualizar() {  # atualizar SERVIDOR: the timer's pass; its output in $SAIDA, its code in $CODIGO
  set +e
  SAIDA="$(no_chroot env SSL_CERT_FILE="/root/$1.pem" TELVIX_UPDATE_HOST="$(cat "$T/$1/host.txt")" \
    TELVIX_UPDATE_CHAVE="$(cat "$T/$1/chave.txt")" telvix --atualizar-sistema 2>&1)"
  CODIGO=$?
  set -e
  echo "   telvix --atualizar-sistema: $SAIDA (código $CODIGO)"
}
versao_dpkg() { no_chroot dpkg-query -W -f='${Version}' telvix; }

passo "começo no Xvfb até a página"
iniciar_xvfb 1280x800
montar /tmp/.X11-unix "$R/tmp/.X11-unix" --bind
mkdir -p -m 700 "$R/run/telvix-teste"
# Started without a shell function in between, so that $! is the program itself (chroot and
# env replace themselves with it).
"${NO_CHROOT[@]}" DISPLAY="$DISPLAY" QTWEBENGINE_DISABLE_SANDBOX=1 XDG_RUNTIME_DIR=/run/telvix-teste \
  TELVIX_SERVER=ws://127.0.0.1:9 TELVIX_UPDATE_HOST=127.0.0.1:9 telvix >"$T/app.log" 2>&1 &
APP=$!
PIDS+=($APP)
# The window is created hidden; the page-load handler shows it once the page has loaded.
janela=""
for _ in $(seq 1 120); do
  janela="$(xdotool search --onlyvisible --name '^Telvix' 2>/dev/null | head -n1 || true)"
  [[ -n "$janela" ]] && break
  kill -0 "$APP" 2>/dev/null || { cat "$T/app.log"; falhar "o programa instalado terminou"; }
  sleep 0.5
done
[[ -n "$janela" ]] || { cat "$T/app.log"; cat "$R"/tmp/telvix-app-*.log 2>/dev/null | tail -20; falhar "a janela não apareceu com a página carregada"; }
echo "   janela \"$(xdotool getwindowname "$janela")\""

passo "atualização com uma cópia aberta: espera"
atualizar bom
[[ $CODIGO -eq 0 && "$SAIDA" == *"o Telvix está aberto neste computador"* ]] || falhar "não esperou a cópia aberta"
[[ "$(versao_dpkg)" == "$V1" ]] || falhar "instalou com uma cópia aberta"
kill "$APP"
wait "$APP" 2>/dev/null || true

passo "atualização adulterada: recusada"
atualizar adulterado
[[ $CODIGO -ne 0 && "$SAIDA" == *"o SHA-256 da atualização não confere"* ]] || falhar "o pacote adulterado não foi recusado"
[[ "$(versao_dpkg)" == "$V1" && "$(no_chroot telvix --version)" == "Telvix $V1" ]] ||
  falhar "algo foi instalado do pacote adulterado"
[[ ! -e "$R/var/lib/telvix/atualizacao.json" ]] || falhar "marca gravada sem instalação"
if compgen -G "$R/var/lib/telvix/atualizacao/*" >/dev/null; then falhar "o pacote adulterado ficou no disco"; fi

passo "atualização para $V2"
atualizar bom
[[ $CODIGO -eq 0 && "$SAIDA" == *"atualizado para a versão $V2"* ]] || falhar "a atualização não foi instalada"
[[ "$(versao_dpkg)" == "$V2" ]] || falhar "o dpkg não tem $V2"
[[ "$(no_chroot telvix --version)" == "Telvix $V2" ]] || falhar "o programa que roda não é $V2"
grep -q "\"para\":\"$V2\"" "$R/var/lib/telvix/atualizacao.json" || falhar "marca da atualização ausente"
grep -q '"modo":"automatica"' "$R/var/lib/telvix/atualizacao.json" || falhar "modo da marca"
# The next pass, now on the new version, settles the mark and finds nothing newer.
atualizar bom
[[ $CODIGO -eq 0 && "$SAIDA" == *"o Telvix já está atualizado ($V2)"* ]] || falhar "segunda passada"
[[ ! -e "$R/var/lib/telvix/atualizacao.json" ]] || falhar "a marca da atualização aplicada ficou"

passo "apt remove"
no_chroot env DEBIAN_FRONTEND=noninteractive apt-get -q remove -y telvix >"$T/apt-remove.log" 2>&1 ||
  { tail -20 "$T/apt-remove.log"; falhar "apt remove"; }
for f in /usr/bin/telvix /etc/telvix/installed /etc/telvix /usr/share/polkit-1/actions/com.orbalin.telvix.policy \
  /usr/lib/systemd/user/telvix.service /usr/lib/systemd/system/telvix-atualizacao.timer \
  /etc/systemd/system/timers.target.wants/telvix-atualizacao.timer; do
  [[ ! -e "$R$f" && ! -L "$R$f" ]] || falhar "$f ficou depois de remover o pacote"
done

passo "ok"
