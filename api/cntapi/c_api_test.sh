#!/bin/sh
# The C program's road through the exported interface, then stock OpenSSL
# (with the national engine) reads every object the program exported as DER.
# Usage: c_api_test.sh <program> <template writer> <samples folder> <engine> [sanitizer runtime]
set -eu
program=$1 writer=$2 samples=$3 engine=$4 asan=${5:-}

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# Settings of this run stay in its own folder.
export ZEX_REGISTRY_FILE="$dir/registry" PUBLIC="$dir/public" ALLUSERSPROFILE="$dir/all"
export ZEX_API_INI_FILE="$dir/ZeX509API.ini"
mkdir -p "$PUBLIC" "$ALLUSERSPROFILE"

"$writer" "$dir/keys.tpl"
"$program" "$dir" "$samples"

cat > "$dir/openssl.cnf" <<CNF
openssl_conf = openssl_def
[openssl_def]
engines = engine_section
[engine_section]
zelmar_engine = zelmar_engine_section
[zelmar_engine_section]
engine_id = ZeEngine
dynamic_path = $engine
default_algorithms = ALL
CNF
ossl() {
  if [ -n "$asan" ]; then
    env OPENSSL_CONF="$dir/openssl.cnf" LD_PRELOAD="$asan" ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 openssl "$@"
  else
    env OPENSSL_CONF="$dir/openssl.cnf" openssl "$@"
  fi
}

read_der() {
  case "$(basename "$1")" in
    request.der | obj-1.der | obj-7.der) ossl req -inform DER -in "$1" -noout -subject ;;
    obj-2.der | obj-8.der) ossl pkcs7 -inform DER -in "$1" -noout -print_certs ;;
    *) ossl x509 -inform DER -in "$1" -noout -subject ;;
  esac
}

count=0
for f in "$dir"/request.der "$dir"/obj-*.der "$dir"/cert-*.der; do
  [ -f "$f" ] || continue
  if ! read_der "$f" > "$dir/openssl.out" 2>&1; then
    echo "stock OpenSSL does not read $(basename "$f"):" >&2
    cat "$dir/openssl.out" >&2
    exit 1
  fi
  count=$((count + 1))
done
[ "$count" -ge 3 ] || { echo "only $count objects exported" >&2; exit 1; }
echo "stock OpenSSL read $count objects"
