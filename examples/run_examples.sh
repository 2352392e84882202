#!/usr/bin/env bash
# Installs a build into a temporary prefix, builds the examples against that
# prefix alone (with pkg-config and with find_package), runs them and checks
# what they made with stock OpenSSL: the request verifies, the container opens
# and lists its certificate, the issued certificate verifies with the centre.
# Usage: run_examples.sh BUILD_DIR   (a build without sanitizers)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "$1" && pwd)"

work="$(mktemp -d "${TMPDIR:-/tmp}/zexexamples.XXXXXX")"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" > "$work/install.log"

libdir="$(dirname "$(find "$prefix" -name libZeX509API.so -print -quit)")"
[ -n "$libdir" ] || { echo "examples: the libraries were not installed"; exit 1; }
# Nothing of the build tree may be reached from here on.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
export LD_LIBRARY_PATH="$libdir"
# The examples' own settings stay in the work folder.
export ZEX_REGISTRY_FILE="$work/registry" PUBLIC="$work/public" ALLUSERSPROFILE="$work/all"
export ZEX_API_INI_FILE="$work/ZeX509API.ini"
mkdir -p "$PUBLIC" "$ALLUSERSPROFILE"

# 1. pkg-config
mkdir -p "$work/pc"
for ex in make_keys list_container centre_sqlite; do
  cc -std=c99 -pedantic -Wall -Wextra -Werror "$here/$ex.c" -o "$work/pc/$ex" \
    $(pkg-config --cflags --libs zex509api)
done
# 2. find_package
cmake -S "$here" -B "$work/cm" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release > "$work/cmake.log"
cmake --build "$work/cm" > "$work/cmake-build.log"

datadir="$(pkg-config --variable=datadir zex509api)"
templates="$(pkg-config --variable=templatesdir zex509api)"
export OPENSSL_CONF="$(pkg-config --variable=opensslconf zex509api)"
[ -f "$OPENSSL_CONF" ] || { echo "examples: no OpenSSL configuration in $datadir"; exit 1; }
grep -q "$libdir/ZeEngine.so" "$OPENSSL_CONF" || { echo "examples: the configuration names another engine"; exit 1; }

# The engine's first errors say what to do, and it loads by path and by id.
if openssl genpkey -algorithm dstu4145le > /dev/null 2> "$work/nocurve.txt"; then
  echo "examples: a DSTU 4145 key without a curve was made"; exit 1
fi
grep -q "pkeyopt curve:NAME" "$work/nocurve.txt" && grep -q "M257" "$work/nocurve.txt" ||
  { echo "examples: the missing curve is not explained:"; cat "$work/nocurve.txt"; exit 1; }
OPENSSL_CONF=/dev/null openssl engine -t -c "$libdir/ZeEngine.so" > "$work/engine.txt" 2>&1 ||
  { echo "examples: the engine does not load by its path:"; cat "$work/engine.txt"; exit 1; }
enginesdir="$(pkg-config --variable=enginesdir zex509core)"
OPENSSL_CONF=/dev/null OPENSSL_ENGINES="$enginesdir" openssl engine -t ZeEngine > "$work/engine-id.txt" 2>&1 ||
  { echo "examples: the engine does not load by its id:"; cat "$work/engine-id.txt"; exit 1; }
grep -q "available" "$work/engine.txt" && grep -q "available" "$work/engine-id.txt" ||
  { cat "$work/engine.txt" "$work/engine-id.txt"; exit 1; }

for variant in pc cm; do
  bin="$work/$variant"
  out="$work/out-$variant"
  mkdir -p "$out"
  echo "== examples built with $([ $variant = pc ] && echo pkg-config || echo find_package)"

  # Keys and a request from each sample template.
  for t in "$templates"/*.pft; do
    name="$(basename "$t" .pft)"
    "$bin/make_keys" "$t" 5 > "$out/$name.params"
    grep -q "COMMON_NAME" "$out/$name.params" || { cat "$out/$name.params"; exit 1; }
    # The hash of DSTU 4145 signatures is a setting of the library's ini file:
    # GOST 34.311 unless "alwaysDSTU7564" is set.
    case "$name" in
      *dstu7564*) printf 'alwaysDSTU7564=y\n' > "$ZEX_API_INI_FILE"; hash="7564" ;;
      *gost34311*) : > "$ZEX_API_INI_FILE"; hash="DSTU 4145-2002 little endian" ;;
      *) : > "$ZEX_API_INI_FILE"; hash="ecdsa-with-SHA256" ;;
    esac
    "$bin/make_keys" "$t" 5 "COMMON_NAME=Приклад $name;EDRPOU=12345678" "$out/$name.pfx" "pass-$name" \
      "$out/$name.p10" > "$out/$name.log"
    openssl req -inform DER -in "$out/$name.p10" -verify -noout -text > "$out/$name.req.txt" 2>&1 ||
      { echo "request of $name does not verify:"; cat "$out/$name.req.txt"; exit 1; }
    grep -q "verify OK" "$out/$name.req.txt" || { cat "$out/$name.req.txt"; exit 1; }
    grep "Signature Algorithm" "$out/$name.req.txt" | grep -q "$hash" ||
      { echo "request of $name is not signed with $hash:"; grep "Signature Algorithm" "$out/$name.req.txt"; exit 1; }
    # The container opens with stock OpenSSL under its password, and with the example.
    openssl pkcs12 -in "$out/$name.pfx" -passin "pass:pass-$name" -noout > "$out/$name.p12.txt" 2>&1 ||
      { echo "container of $name does not open:"; cat "$out/$name.p12.txt"; exit 1; }
    "$bin/list_container" "$out/$name.pfx" "pass-$name" > "$out/$name.list"
    grep -q "request (PKCS#10)" "$out/$name.list" || { cat "$out/$name.list"; exit 1; }
    if "$bin/list_container" "$out/$name.pfx" "wrong" > "$out/$name.wrong" 2>&1; then
      echo "a wrong password opened $name"; exit 1
    fi
    grep -q "0xC0800018" "$out/$name.wrong" || { cat "$out/$name.wrong"; exit 1; }
    echo "$name: request verifies, container opens"
  done

  # The centre: a DSTU 4145 key and a certificate with the centre's rights,
  # made by stock OpenSSL and kept in a PKCS#12 container.
  rights="1.3.6.1.4.1.99845.5.2.1,1.3.6.1.4.1.99845.5.2.5,1.3.6.1.4.1.99845.5.2.2"
  openssl genpkey -algorithm dstu4145le -pkeyopt curve:M257 -out "$out/ca.key" 2> "$out/ca.log"
  openssl req -x509 -new -key "$out/ca.key" -subj "/CN=Example centre/O=Examples" -days 30 \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,digitalSignature,keyCertSign,cRLSign" \
    -addext "extendedKeyUsage=$rights" -out "$out/ca.pem" 2>> "$out/ca.log"
  openssl pkcs12 -export -inkey "$out/ca.key" -in "$out/ca.pem" -passout pass:centre-pass \
    -out "$out/centre.p12" 2>> "$out/ca.log"
  holder="dstu4145-m257-gost34311"
  "$bin/centre_sqlite" "$out/centre.p12" centre-pass "$out/$holder.pfx" "pass-$holder" "$out/centre.db" \
    "$out/issued.der" > "$out/centre.log" || { cat "$out/centre.log"; exit 1; }
  openssl x509 -inform DER -in "$out/issued.der" -out "$out/issued.pem"
  openssl verify -CAfile "$out/ca.pem" "$out/issued.pem" > "$out/verify.txt" 2>&1 ||
    { echo "the issued certificate does not verify:"; cat "$out/verify.txt"; exit 1; }
  grep -q "revocation filed" "$out/centre.log" || { cat "$out/centre.log"; exit 1; }
  # The holder's saved container now holds the certificate.
  openssl pkcs12 -in "$out/$holder.pfx" -passin "pass:pass-$holder" -nokeys -out "$out/holder-certs.pem" 2>/dev/null
  want="$(openssl x509 -in "$out/issued.pem" -noout -fingerprint -sha256)"
  awk -v dir="$out" '/BEGIN CERTIFICATE/ {n++; on = 1} on {print > (dir "/held-" n ".pem")} /END CERTIFICATE/ {on = 0}' \
    "$out/holder-certs.pem"
  for c in "$out"/held-*.pem; do openssl x509 -in "$c" -noout -fingerprint -sha256; done | grep -qx "$want" ||
    { echo "the holder's container lacks its certificate"; exit 1; }
  echo "centre: certificate issued and verified, revocation filed"
done
echo "examples: all ran and their output checks with stock OpenSSL"
