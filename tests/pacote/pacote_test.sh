#!/usr/bin/env bash
# The Debian package as a user meets it, in a fresh Debian 12 root that this test makes with
# mmdebstrap from Debian's archive:
#   - the program (and the next version's) is built as scripts/package builds it, only its own
#     targets, with Debian's flags and hardening; the packages are lintian-clean of errors and
#     of hardening tags, and the binary has bind-now, relro, PIE, fortified functions and the
#     stack protector;
#   - the portable archive's LEIA-ME line is accepted by apt as it stands;
#   - `apt install ./telvix_<versão>_amd64.deb` pulls in what it needs; the installed program
#     answers --version and, started on Xvfb, shows its window once its page has loaded, with
#     its pictograms drawn (screenshot against the picture) and a font for every other
#     character of the page; the installation's marker, polkit actions, user unit (not
#     enabled), update timer (enabled) and the documentation its units name are in place;
#   - the installer helper refuses a folder, saying so;
#   - updates end to end, from a signed manifest and packages served over HTTPS on loopback by
#     telvix-servidor-atualizacao: the system timer's pass (`telvix --atualizar-sistema`, as
#     root) ends well without network, fails on a manifest with a bad signature, waits while a
#     copy is open (also one started in another mount namespace, from another path), refuses a
#     tampered package with its message and installs nothing, then downloads, checks and
#     installs the next version, which is then the one that runs; it says it installs only
#     once nothing can refuse any more;
#   - `apt remove` leaves no unit, marker or policy behind.
# The packages that mmdebstrap and apt download are kept in $TELVIX_CACHE_PACOTES
# (/var/cache/telvix-teste-pacote by default), so only the first run downloads.
#
# Usage: pacote_test.sh FONTE BUILD VERSAO VERSAO_SEGUINTE
set -euo pipefail

FONTE="$1" BUILD="$2" V1="$3" V2="$4"
export TELVIX_BUILD="$BUILD"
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
SERVIDOR="$BUILD/tools/telvix-servidor-atualizacao"

rm -rf "$T"
mkdir -p "$T" "$CACHE"

passo "programa com as opções do Debian (compilar_pacote)"
compilar_pacote telvix telvix_versao_seguinte >"$T/compilacao.log" 2>&1 ||
  { tail -30 "$T/compilacao.log"; falhar "compilação do pacote"; }
# Only what is packaged is built there: none of the tests.
if compgen -G "$BUILD_PACOTE/app/*_tests" >/dev/null || [[ -e "$BUILD_PACOTE/tools/telvix-servidor-atualizacao" ]]; then
  falhar "a compilação do pacote construiu mais que o programa"
fi
# The hardening as the binary carries it (lintian below checks fortify and bind-now too).
ELF="$(readelf -W -h -l -d --dyn-syms "$BUILD_PACOTE/app/telvix")"
grep -q 'Type: *DYN' <<<"$ELF" || falhar "o programa não é PIE"
grep -q 'GNU_RELRO' <<<"$ELF" || falhar "o programa não tem relro"
grep -Eq 'BIND_NOW|FLAGS_1.*NOW' <<<"$ELF" || falhar "o programa não tem bind-now"
grep -q '__stack_chk_fail' <<<"$ELF" || falhar "o programa não tem o protetor de pilha"
grep -Eq '__[a-z]+_chk' <<<"$(grep -v __stack_chk <<<"$ELF")" || falhar "o programa não usa as funções fortificadas"

passo "pacotes $V1 e $V2"
"$FONTE/scripts/package" "$BUILD_PACOTE/app/telvix" "$V1" "$T/v1" >/dev/null
"$FONTE/scripts/package" "$BUILD_PACOTE/app/telvix_versao_seguinte" "$V2" "$T/v2" >/dev/null
DEB1="$T/v1/telvix_${V1}_amd64.deb"
DEB2="$T/v2/telvix_${V2}_amd64.deb"
[[ -f "$DEB1" && -f "$DEB2" && -f "$T/v1/telvix-$V1-portatil-amd64.tar.gz" ]] || falhar "pacotes não gerados"
tar -tzf "$T/v1/telvix-$V1-portatil-amd64.tar.gz" | grep -x "telvix-$V1-portatil/telvix" >/dev/null ||
  falhar "a cópia portátil não traz o programa"

passo "lintian"
lintian -I --fail-on error --suppress-tags no-manual-page "$DEB1" >"$T/lintian.log" 2>&1 ||
  { cat "$T/lintian.log"; falhar "lintian achou erros em $DEB1"; }
cat "$T/lintian.log"
if grep -q 'hardening-' "$T/lintian.log"; then falhar "lintian: programa sem o endurecimento do Debian"; fi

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

passo "a linha de pacotes do LEIA-ME da cópia portátil"
LINHA="$(tar -xzOf "$T/v1/telvix-$V1-portatil-amd64.tar.gz" "telvix-$V1-portatil/LEIA-ME.txt" | grep '^sudo apt install ')" ||
  falhar "o LEIA-ME não traz a linha do apt"
echo "   $LINHA"
# As the user pastes it (the fresh root has no sudo: it runs as root already), only simulated.
no_chroot sh -c "${LINHA#sudo } --simulate" >"$T/leia-me.log" 2>&1 ||
  { tail -20 "$T/leia-me.log"; falhar "o apt não aceita a linha do LEIA-ME"; }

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
# Every documentation file the units name is installed.
for u in "$R"/usr/lib/systemd/system/telvix-* "$R"/usr/lib/systemd/user/telvix.service; do
  for d in $(sed -n 's/^Documentation=//p' "$u"); do
    [[ "$d" != file://* || -f "$R${d#file://}" ]] || falhar "$(basename "$u") cita $d, que não foi instalado"
  done
done
[[ "$(stat -c %a "$R/var/lib/telvix/em-uso")" == 644 ]] || falhar "o arquivo das cópias abertas não é legível por todos"
# The helper says what is wrong with a path it refuses.
mkdir -p "$R/root/pasta.deb"
set +e
AJUDANTE="$(no_chroot /usr/lib/telvix/instalar-atualizacao /root/pasta.deb 2>&1)"
CODIGO=$?
set -e
[[ $CODIGO -eq 2 && "$AJUDANTE" == "E: /root/pasta.deb é uma pasta, não um pacote" ]] ||
  falhar "ajudante com uma pasta: $AJUDANTE (código $CODIGO)"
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

passo "uma fonte para cada caractere da página"
# The page's own pictograms are pictures; every other character it shows needs one of the
# fonts the package brought into the fresh root (fontconfig takes every file of /usr/share/fonts).
python3 - "$R" "$FONTE/ui" <<'PYTHON' || falhar "caracteres da página sem fonte na raiz nova"
import pathlib, subprocess, sys
raiz, ui = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
usados = set()
for f in ui.iterdir():
    if f.suffix in (".html", ".js", ".css"):
        usados |= {ord(c) for c in f.read_text(encoding="utf-8") if ord(c) > 0x7E}
usados -= {0xFE0F, 0x200D}  # emoji presentation and joiner: no glyph of their own
cobertos, fontes = set(), []
for arq in (raiz / "usr/share/fonts").rglob("*"):
    if arq.suffix.lower() not in (".ttf", ".otf", ".ttc"):
        continue
    fontes.append(arq.name)
    saida = subprocess.run(["fc-query", "--format=%{charset}\\n", str(arq)], capture_output=True, text=True).stdout
    for parte in saida.split():
        a, _, b = parte.partition("-")
        cobertos.update(range(int(a, 16), int(b or a, 16) + 1))
faltam = sorted(usados - cobertos)
print(f"   {len(usados)} caracteres além do ASCII, {len(fontes)} fontes")
for c in faltam:
    print(f"   sem fonte: U+{c:04X} {chr(c)}")
sys.exit(1 if faltam else 0)
PYTHON

passo "começo no Xvfb até a página"
iniciar_xvfb 1280x800
montar /tmp/.X11-unix "$R/tmp/.X11-unix" --bind
mkdir -p -m 700 "$R/run/telvix-teste"
# Started without a shell function in between, so that $! is the program itself (chroot and
# env replace themselves with it).
PORTA_CDP=$((20000 + RANDOM % 20000))
"${NO_CHROOT[@]}" DISPLAY="$DISPLAY" QTWEBENGINE_DISABLE_SANDBOX=1 XDG_RUNTIME_DIR=/run/telvix-teste \
  QTWEBENGINE_REMOTE_DEBUGGING="127.0.0.1:$PORTA_CDP" \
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

passo "os pictogramas da página na tela"
node --experimental-websocket --no-warnings "$FONTE/tests/pacote/icones.mjs" "$PORTA_CDP" || falhar "um pictograma da página não aparece"

passo "sem rede: a passada termina bem; assinatura errada: falha"
set +e
SAIDA="$(no_chroot unshare -n telvix --atualizar-sistema 2>&1)"
CODIGO=$?
set -e
echo "   sem rede: $SAIDA (código $CODIGO)"
[[ $CODIGO -eq 0 && "$SAIDA" == *"não foi possível consultar atualizações"*"nova tentativa"* ]] ||
  falhar "sem rede, a passada não terminou bem"
set +e
SAIDA="$(no_chroot env SSL_CERT_FILE=/root/bom.pem TELVIX_UPDATE_HOST="$(cat "$T/bom/host.txt")" \
  TELVIX_UPDATE_CHAVE="$(cat "$T/adulterado/chave.txt")" telvix --atualizar-sistema 2>&1)"
CODIGO=$?
set -e
echo "   chave de outro servidor: $SAIDA (código $CODIGO)"
[[ $CODIGO -ne 0 && "$SAIDA" != *"instalando"* ]] || falhar "um manifesto com assinatura errada não falhou"

passo "atualização com uma cópia aberta: espera"
atualizar bom
[[ $CODIGO -eq 0 && "$SAIDA" == *"o Telvix está aberto neste computador"* ]] || falhar "não esperou a cópia aberta"
[[ "$SAIDA" != *"instalando"* ]] || falhar "disse que instalava antes de recusar"
[[ "$(versao_dpkg)" == "$V1" ]] || falhar "instalou com uma cópia aberta"
kill "$APP"
wait "$APP" 2>/dev/null || true

passo "atualização com uma cópia aberta noutro namespace de montagem: espera"
# A sandboxed copy: its own mounts, the program reached through another path.
livre() { flock -n -x "$R/var/lib/telvix/em-uso" true; }
for _ in $(seq 1 100); do livre && break; sleep 0.1; done
livre || falhar "a cópia encerrada ficou com a trava"
# (The namespace is made outside the root, whose "/" is no mount point of its own to make private.)
unshare -m --propagation private "${NO_CHROOT[@]}" DISPLAY="$DISPLAY" QTWEBENGINE_DISABLE_SANDBOX=1 \
  XDG_RUNTIME_DIR=/run/telvix-teste TELVIX_SERVER=ws://127.0.0.1:9 TELVIX_UPDATE_HOST=127.0.0.1:9 \
  sh -c 'mount --bind /usr/bin /mnt && exec /mnt/telvix' >"$T/app-ns.log" 2>&1 &
APP=$!
PIDS+=($APP)
for _ in $(seq 1 300); do livre || break; sleep 0.1; done
! livre || { cat "$T/app-ns.log"; falhar "a cópia noutro namespace não tomou a trava"; }
echo "   /proc/$APP/exe: $(readlink "/proc/$APP/exe" || true)"
atualizar bom
[[ $CODIGO -eq 0 && "$SAIDA" == *"o Telvix está aberto neste computador"* ]] ||
  falhar "não viu a cópia aberta noutro namespace"
[[ "$(versao_dpkg)" == "$V1" ]] || falhar "instalou com uma cópia aberta noutro namespace"
kill "$APP"
wait "$APP" 2>/dev/null || true

passo "atualização adulterada: recusada"
atualizar adulterado
[[ $CODIGO -ne 0 && "$SAIDA" == *"o SHA-256 da atualização não confere"* ]] || falhar "o pacote adulterado não foi recusado"
[[ "$SAIDA" != *"instalando"* ]] || falhar "disse que instalava antes de recusar o pacote adulterado"
[[ "$(versao_dpkg)" == "$V1" && "$(no_chroot telvix --version)" == "Telvix $V1" ]] ||
  falhar "algo foi instalado do pacote adulterado"
[[ ! -e "$R/var/lib/telvix/atualizacao.json" ]] || falhar "marca gravada sem instalação"
if compgen -G "$R/var/lib/telvix/atualizacao/*" >/dev/null; then falhar "o pacote adulterado ficou no disco"; fi

passo "atualização para $V2"
atualizar bom
[[ $CODIGO -eq 0 && "$SAIDA" == *"instalando a versão $V2"*"atualizado para a versão $V2"* ]] || falhar "a atualização não foi instalada"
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
