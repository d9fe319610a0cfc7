#!/bin/sh
# The libFuzzer side of tests/fuzz:
#   run_fuzzers.sh build SOURCE TREE CLANG++ "TARGET..."   configure TREE with clang and build the targets
#   run_fuzzers.sh run FUZZER SEEDS SECONDS [CORPUS]        fuzz from the seeds for SECONDS
# A run keeps what it finds in CORPUS (a fresh folder when not given) and leaves a
# crashing input beside it, named by libFuzzer, for the failure to be replayed.
set -eu
case "$1" in
build)
  source=$2 tree=$3 clang=$4 targets=$5
  launcher=""
  command -v ccache >/dev/null 2>&1 && launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
  cmake -S "$source" -B "$tree" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER="$clang" -DNB_FUZZ=ON $launcher >/dev/null
  # shellcheck disable=SC2086
  cmake --build "$tree" -j "$(nproc)" --target $targets
  ;;
run)
  fuzzer=$2 seeds=$3 seconds=$4
  corpus=${5:-}
  if [ -z "$corpus" ]; then
    corpus=$(mktemp -d)
    trap 'rm -rf "$corpus"' EXIT
  fi
  mkdir -p "$corpus"
  cd "$(dirname "$corpus")"
  "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 "$corpus" "$seeds"
  ;;
*)
  echo "usage: run_fuzzers.sh build SOURCE TREE CLANG++ TARGETS | run FUZZER SEEDS SECONDS [CORPUS]" >&2
  exit 2
  ;;
esac
