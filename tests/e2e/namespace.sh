# Sourced by the end-to-end scripts that run in a network namespace of their own: two veth
# ends with private addresses (loopback is refused by the ICE address filter), nothing
# reachable beyond them. The sourcing script sets AQUI to its own folder.

# exigir_ferramentas PROGRAMA...: exit 77 (skipped) when playwright-core or a program is missing.
exigir_ferramentas() {
  if [[ ! -d "$AQUI/node_modules/playwright-core" ]]; then
    echo "playwright-core ausente (scripts/setup instala)"; exit 77
  fi
  local p
  for p in "$@"; do
    command -v "$p" >/dev/null || { echo "$p ausente"; exit 77; }
  done
}

# entrar_namespace SCRIPT ARGUMENTOS...: runs the script again inside a new network namespace
# (as root, or else as root of a user namespace); returns at once when already inside one.
# Root can always make one, so there a failure fails the test (these tests are the only ones
# that hold the data channels to account through the real transport): only a user without
# the right to make user namespaces is skipped (exit 77).
entrar_namespace() {
  [[ -n "${TELVIX_E2E_NETNS:-}" ]] && return 0
  export TELVIX_E2E_NETNS=1
  if [[ $(id -u) -eq 0 ]]; then
    unshare -n true || { echo "root, mas o namespace de rede não pôde ser criado"; exit 1; }
    exec unshare -n "$@"
  elif unshare -rn true 2>/dev/null; then
    exec unshare -rn "$@"
  fi
  echo "sem namespace de rede disponível para este usuário (sem root nem namespaces de usuário)"; exit 77
}

# preparar_rede: loopback up, 10.77.0.1 and 10.77.0.2 on the two ends of a veth pair.
preparar_rede() {
  ip link set lo up
  if ip link add telvix0 type veth peer name telvix1 2>/dev/null; then
    ip addr add 10.77.0.1/24 dev telvix0
    ip addr add 10.77.0.2/24 dev telvix1
    ip link set telvix0 up
    ip link set telvix1 up
  else
    # no veth in this kernel: the same private addresses on the namespace's loopback device
    ip addr add 10.77.0.1/24 dev lo
    ip addr add 10.77.0.2/24 dev lo
  fi
}
