#!/bin/sh
# Runs the exit program both ways with its output in a file: the status must be
# 0 and every line the program printed must be there (a crash at exit loses
# what stdio still buffers). SoftHSM2 serves as the PKCS#11 module, with a
# store of its own and one token, so the module has state to tear down.
# Usage: exit_test.sh <program> <PKCS#11 module>
set -eu
program=$1 module=$2

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/tokens"
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' "$dir" > "$dir/softhsm2.conf"
export SOFTHSM2_CONF="$dir/softhsm2.conf" ZEX_PKCS11_MODULE="$module"
export ZEX_API_INI_FILE="$dir/ZeX509API.ini" ZEX_REGISTRY_FILE="$dir/registry"
softhsm2-util --init-token --free --label exit-test --so-pin 87654321 --pin 1111 > /dev/null

for mode in deinit return; do
  status=0
  "$program" "$mode" "$module" > "$dir/out.txt" 2> "$dir/err.txt" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "$mode: exit status $status" >&2
    cat "$dir/err.txt" >&2
    exit 1
  fi
  if ! grep -q '^leaving main$' "$dir/out.txt"; then
    echo "$mode: the program's output is incomplete:" >&2
    cat "$dir/out.txt" "$dir/err.txt" >&2
    exit 1
  fi
  echo "$mode: exit status 0, output complete"
done
