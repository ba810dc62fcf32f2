#!/usr/bin/env bash
# Runs each test of a GoogleTest program in a process of its own, one after another, in the
# same desktop session: for programs whose tests each need a fresh process (a web engine
# starts once per process).
#   tests/wayland/um_por_processo.sh PROGRAM [ARGS...]
# Exit status: 0 when every test passed or was skipped, 1 otherwise.
set -uo pipefail
programa="$1"
shift
falhas=0
grupo=""
while IFS= read -r linha; do
  if [[ "$linha" != " "* ]]; then
    grupo="${linha%% *}"
    continue
  fi
  nome="${linha#  }"
  nome="${nome%% *}"
  "$programa" "$@" --gtest_filter="$grupo$nome" || falhas=$((falhas + 1))
done < <("$programa" --gtest_list_tests)
echo "um_por_processo: $falhas programa(s) com falha"
[[ $falhas -eq 0 ]]
