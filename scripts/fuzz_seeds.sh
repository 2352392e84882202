#!/usr/bin/env bash
# Gathers the seed corpus of every fuzz target into <build>/fuzz-seeds/<target>.
# Usage: fuzz_seeds.sh <build folder> <source folder> <shared folder>
# The lists <build>/fuzz/seeds.d/<target>.list (written by ze_add_fuzzer) name one item a line:
# a file or folder where it stands (the shared vectors are read in place, never copied into
# the tree), or gen:KIND for the files made here with stock openssl; "hex:XX:" before an item
# puts the byte XX before each of its files (targets whose first byte picks a decoder).
# fuzz/seeds/<target>/ in the tree is always taken. Files are named by their hash, so a run
# twice over gives the same folders.
set -uo pipefail
build="$(cd "$1" && pwd)"
src="$(cd "$2" && pwd)"
shared="$3"
out="$build/fuzz-seeds"
gen="$out/gen"
engine="$build/bin/ZeEngine.so"

# ---- files made with stock openssl, once per build folder
make_generated() {
  local w="$gen/work"
  rm -rf "$gen"
  mkdir -p "$w"
  local kinds=(cert req crl p12 cms p7certs ocsp tsp pem key spki record jcmp bags dstu_params dstu_public dstu_signature p11 ext)
  for k in "${kinds[@]}"; do mkdir -p "$gen/$k"; done
  ossl() { openssl "$@" >>"$w/openssl.log" 2>&1; }

  # Standard algorithms: an EC and an RSA signer under one root.
  ossl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj "/CN=Seed Root/O=Zelmar" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "subjectKeyIdentifier=hash" -keyout "$w/root.key" -out "$w/root.pem" || return 1
  ossl req -new -newkey rsa:2048 -nodes -utf8 -subj "/CN=Користувач/O=Zelmar/emailAddress=u@example.org" \
    -addext "subjectAltName=email:u@example.org,DNS:u.example.org" -keyout "$w/rsa.key" -out "$w/rsa.csr"
  cat >"$w/ext.cnf" <<'CNF'
[usr]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=clientAuth,emailProtection,OCSPSigning,timeStamping
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
crlDistributionPoints=URI:http://ca.example.org/full.crl
subjectAltName=email:u@example.org,DNS:u.example.org
authorityInfoAccess=OCSP;URI:http://ca.example.org/ocsp
certificatePolicies=1.2.804.2.1.1.1.2.2
CNF
  ossl x509 -req -in "$w/rsa.csr" -CA "$w/root.pem" -CAkey "$w/root.key" -CAcreateserial -days 30 \
    -extfile "$w/ext.cnf" -extensions usr -out "$w/rsa.pem"
  ossl req -x509 -newkey ed25519 -nodes -days 30 -subj "/CN=Ed" -keyout "$w/ed.key" -out "$w/ed.pem"
  for c in root rsa ed; do ossl x509 -in "$w/$c.pem" -outform DER -out "$gen/cert/$c.der"; done
  ossl req -in "$w/rsa.csr" -outform DER -out "$gen/req/rsa.der"
  ossl pkey -in "$w/rsa.key" -outform DER -out "$gen/key/rsa.der"
  ossl pkey -in "$w/root.key" -outform DER -out "$gen/key/ec.der"
  ossl pkey -in "$w/root.key" -pubout -outform DER -out "$gen/spki/ec.der"
  ossl pkey -in "$w/rsa.key" -pubout -outform DER -out "$gen/spki/rsa.der"
  cp "$w/root.pem" "$w/rsa.pem" "$gen/pem/" 2>/dev/null

  # Containers the way stock tools write them (the password "fuzz" the image target tries).
  ossl pkcs12 -export -inkey "$w/rsa.key" -in "$w/rsa.pem" -certfile "$w/root.pem" -name user \
    -passout pass:fuzz -out "$gen/p12/rsa-aes.p12"
  ossl pkcs12 -export -inkey "$w/root.key" -in "$w/root.pem" -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES \
    -macalg sha1 -passout pass:fuzz -out "$gen/p12/ec-3des.p12"
  ossl pkcs12 -export -inkey "$w/root.key" -in "$w/root.pem" -passout pass: -out "$gen/p12/ec-nopass.p12"

  # Signed and enveloped messages, a certificate bundle.
  printf 'Дані для підпису\n' >"$w/data.txt"
  ossl cms -sign -binary -in "$w/data.txt" -signer "$w/rsa.pem" -inkey "$w/rsa.key" -certfile "$w/root.pem" \
    -outform DER -nodetach -out "$gen/cms/rsa-signed.der"
  ossl cms -sign -binary -in "$w/data.txt" -signer "$w/root.pem" -inkey "$w/root.key" -outform DER \
    -out "$gen/cms/ec-detached.der"
  ossl cms -encrypt -binary -in "$w/data.txt" -recip "$w/rsa.pem" -aes256 -outform DER -out "$gen/cms/enveloped.der"
  ossl crl2pkcs7 -nocrl -certfile "$w/rsa.pem" -certfile "$w/root.pem" -outform DER -out "$gen/p7certs/chain.der"

  # A CRL with entries and reasons, an OCSP response and a time-stamp reply, each signed by the root.
  mkdir -p "$w/ca"
  : >"$w/ca/index.txt"
  echo 1000 >"$w/ca/crlnumber"
  cat >"$w/ca.cnf" <<CNF
[ca]
default_ca=c
[c]
database=$w/ca/index.txt
crlnumber=$w/ca/crlnumber
default_md=sha256
default_crl_days=7
crl_extensions=crlext
[crlext]
authorityKeyIdentifier=keyid
[tsa]
default_tsa=t
[t]
serial=$w/ca/tsaserial
signer_cert=$w/tsa.pem
signer_key=$w/tsa.key
certs=$w/root.pem
signer_digest=sha256
default_policy=1.2.3.4.1
digests=sha256,sha1
accuracy=secs:1
ess_cert_id_chain=yes
CNF
  echo 01 >"$w/ca/tsaserial"
  printf 'extendedKeyUsage=critical,timeStamping\nsubjectKeyIdentifier=hash\n' >"$w/tsa.ext"
  ossl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=Seed TSA" -keyout "$w/tsa.key" \
    -out "$w/tsa.csr"
  ossl x509 -req -in "$w/tsa.csr" -CA "$w/root.pem" -CAkey "$w/root.key" -CAcreateserial -days 30 \
    -extfile "$w/tsa.ext" -out "$w/tsa.pem"
  ossl ca -config "$w/ca.cnf" -revoke "$w/rsa.pem" -crl_reason keyCompromise -cert "$w/root.pem" -keyfile "$w/root.key"
  ossl ca -config "$w/ca.cnf" -gencrl -cert "$w/root.pem" -keyfile "$w/root.key" -out "$w/full.crl"
  ossl crl -in "$w/full.crl" -outform DER -out "$gen/crl/full.der"
  ossl ocsp -issuer "$w/root.pem" -cert "$w/rsa.pem" -no_nonce -reqout "$w/q.der"
  ossl ocsp -index "$w/ca/index.txt" -CA "$w/root.pem" -rsigner "$w/root.pem" -rkey "$w/root.key" \
    -reqin "$w/q.der" -respout "$gen/ocsp/revoked.der" -ndays 1
  ossl ts -query -data "$w/data.txt" -sha256 -cert -out "$w/q.tsq"
  ossl ts -reply -config "$w/ca.cnf" -section t -queryfile "$w/q.tsq" -out "$gen/tsp/granted.tsr"

  # The national algorithms through the engine (built with the sanitizers, so their runtime
  # goes first into the stock tool).
  local asan
  asan="$(clang -print-file-name=libclang_rt.asan-x86_64.so 2>/dev/null)"
  if [ -f "$engine" ] && [ -f "$asan" ]; then
    nat() {
      LD_PRELOAD="$asan" ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 openssl "$1" -engine "$engine" \
        "${@:2}" >>"$w/openssl.log" 2>&1
    }
    nat_tool() { LD_PRELOAD="$asan" ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 openssl "$1" -engine "$engine" "${@:2}"; }
    nat genpkey -algorithm dstu4145le -pkeyopt curve:uacurve6 -out "$w/dstu.key" &&
      nat req -new -x509 -key "$w/dstu.key" -utf8 -subj "/CN=Підписувач/O=Zelmar/C=UA" -days 30 \
        -addext "subjectKeyIdentifier=hash" -addext "keyUsage=critical,digitalSignature,nonRepudiation" \
        -out "$w/dstu.pem" &&
      nat x509 -in "$w/dstu.pem" -outform DER -out "$gen/cert/dstu-stock.der"
    nat req -new -key "$w/dstu.key" -utf8 -subj "/CN=Запит/C=UA" -outform DER -out "$gen/req/dstu.der"
    nat pkey -in "$w/dstu.key" -outform DER -out "$gen/key/dstu.der"
    nat pkey -in "$w/dstu.key" -pubout -outform DER -out "$gen/spki/dstu.der"
    nat cms -sign -binary -in "$w/data.txt" -signer "$w/dstu.pem" -inkey "$w/dstu.key" -outform DER -nodetach \
      -md dstu34311 -out "$gen/cms/dstu-signed.der"
    nat cms -sign -binary -in "$w/data.txt" -signer "$w/dstu.pem" -inkey "$w/dstu.key" -outform DER -noattr \
      -md dstu34311 -out "$gen/cms/dstu-noattr.der"
    nat pkcs12 -export -inkey "$w/dstu.key" -in "$w/dstu.pem" -passout pass:fuzz -out "$gen/p12/dstu-aes.p12"
    # The national container form: PBES2 with GOST 28147 and an HMAC over GOST 34.311.
    nat pkcs12 -export -inkey "$w/dstu.key" -in "$w/dstu.pem" -keypbe dstu28147-cfb -certpbe dstu28147-cfb \
      -macalg dstu34311 -passout pass:fuzz -out "$gen/p12/dstu-national.p12"
    ossl crl2pkcs7 -nocrl -certfile "$w/dstu.pem" -outform DER -out "$gen/p7certs/dstu.der"
  fi
  # Safe bags as a container image holds them: the safes of an unprotected PKCS#12 taken out.
  mkdir -p "$gen/bags"
  bags() {  # bags <name> <key> <cert> [engine options]
    local p12="$w/plain-$1.p12" outer inner i=0
    "${@:4}" pkcs12 -export -inkey "$2" -in "$3" -keypbe NONE -certpbe NONE -nomac -passout pass: -out "$p12" \
      >>"$w/openssl.log" 2>&1 || return 0
    outer="$(openssl asn1parse -inform DER -in "$p12" | awk -F: '/prim: OCTET STRING/{print $1+0; exit}')"
    [ -n "$outer" ] || return 0
    for inner in $(openssl asn1parse -inform DER -in "$p12" -strparse "$outer" | awk -F: '/prim: OCTET STRING/{print $1+0}'); do
      i=$((i + 1))
      ossl asn1parse -inform DER -in "$p12" -strparse "$outer" -strparse "$inner" -noout -out "$gen/bags/$1-$i.der"
    done
  }
  bags ec "$w/root.key" "$w/root.pem" openssl
  [ -f "$w/dstu.key" ] && bags dstu "$w/dstu.key" "$w/dstu.pem" nat_tool

  # Pieces of DSTU 4145 keys as the engine reads them: the key parameters after the algorithm
  # identifier, the public key inside the key's bit string, the signature inside the
  # certificate's, from the shared test PKI and the key made above.
  mkdir -p "$gen/dstu_params" "$gen/dstu_public" "$gen/dstu_signature"
  local src n
  n=0
  for src in "$shared/vectors/samples/testpki-root.cer" "$shared/vectors/samples/jkurwa-self-signed-m257.cer" \
    "$shared/vectors/samples/testpki-userfiz.cer" "$gen/cert/dstu-stock.der"; do
    [ -f "$src" ] || continue
    n=$((n + 1))
    openssl asn1parse -inform DER -in "$src" >"$w/parsed.txt" 2>/dev/null || continue
    # The key's parameters: a constructed value beside the DSTU 4145 algorithm's identifier.
    set -- $(awk '/OBJECT +:DSTU 4145/{match($0, /d=[0-9]+/); d = substr($0, RSTART, RLENGTH); getline;
      if (index($0, d " ") && index($0, "cons:")) { gsub(/[:=]/, " "); print $1, $5, $7; exit } }' "$w/parsed.txt")
    [ $# -eq 3 ] && ossl asn1parse -inform DER -in "$src" -offset "$1" -length "$(($2 + $3))" -noout \
      -out "$gen/dstu_params/$n.der"
    local bits
    bits=($(awk -F: '/prim: BIT STRING/{print $1+0}' "$w/parsed.txt"))
    [ ${#bits[@]} -ge 2 ] || continue
    ossl asn1parse -inform DER -in "$src" -strparse "${bits[0]}" -noout -out "$gen/dstu_public/$n.der"
    ossl asn1parse -inform DER -in "$src" -strparse "${bits[-1]}" -noout -out "$gen/dstu_signature/$n.der"
  done

  # Extension values of the certificates above, each behind the byte by which the extension
  # target picks that extension (its table: 6 key identifier, 7 authority key identifier, 8 CRL
  # distribution points, 10 authority information, 12 key usage, 14 alternative name, 15
  # extended key usage, 16 policies).
  mkdir -p "$gen/ext"
  local c
  for c in "$gen/cert/rsa.der" "$gen/cert/root.der" "$shared/vectors/samples/testpki-userfiz.cer"; do
    [ -f "$c" ] || continue
    openssl asn1parse -inform DER -in "$c" 2>/dev/null | awk '
      /OBJECT +:X509v3 Subject Key Identifier/ {k = 6} /OBJECT +:X509v3 Authority Key Identifier/ {k = 7}
      /OBJECT +:X509v3 CRL Distribution Points/ {k = 8} /OBJECT +:Authority Information Access/ {k = 10}
      /OBJECT +:X509v3 Key Usage/ {k = 12} /OBJECT +:X509v3 Subject Alternative Name/ {k = 14}
      /OBJECT +:X509v3 Extended Key Usage/ {k = 15} /OBJECT +:X509v3 Certificate Policies/ {k = 16}
      /prim: OCTET STRING/ && k { split($0, a, ":"); print k, a[1] + 0; k = 0 }' |
      while read -r k at; do
        ossl asn1parse -inform DER -in "$c" -strparse "$at" -noout -out "$w/ext.der" &&
          { printf "\\x$(printf %02x "$k")"; cat "$w/ext.der"; } >"$gen/ext/$(basename "$c")-$k"
      done
  done

  # A token's EC parameters and point as PKCS#11 gives them, behind the length of the parameters.
  mkdir -p "$gen/p11"
  if [ -f "$gen/spki/ec.der" ]; then
    { printf '\x0a\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07\x04\x41'; tail -c 65 "$gen/spki/ec.der"; } \
      >"$gen/p11/p256-der-point"
    { printf '\x0a\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07'; tail -c 65 "$gen/spki/ec.der"; } >"$gen/p11/p256-raw-point"
  fi

  # Replies of the byte-level registration record: a PKCS#7 data whose content is the command
  # echo and the result (little-endian), then the found certificates as a PKCS#7 bundle.
  mkdir -p "$gen/record"
  record() {  # record <name> <command byte> <result byte> [bundle]
    { printf "\\x$2\\x00\\x00\\x00\\x$3\\x00\\x00\\x00"; [ -n "${4:-}" ] && cat "$4"; } >"$w/rec-$1.bin"
    ossl cms -data_create -binary -in "$w/rec-$1.bin" -outform DER -out "$gen/record/$1.der"
  }
  record accepted c9 00
  record found 0d 00 "$gen/p7certs/chain.der"
  record refused 0d 2a
  [ -f "$gen/p7certs/dstu.der" ] && record found-dstu 0d 00 "$gen/p7certs/dstu.der"

  # Replies of the registration service (JSON) carrying real objects; the first byte is the
  # reply target's selector: bits 0-1 the HTTP status, the rest the request.
  mkdir -p "$gen/jcmp"
  local ok='{"result":{"code":"0","message":""}'
  local cert chain
  cert="$(base64 -w0 "$shared/vectors/samples/testpki-userfiz.cer" 2>/dev/null)"
  chain="$(base64 -w0 "$gen/p7certs/chain.der" 2>/dev/null)"
  printf '\x00%s}' "$ok" >"$gen/jcmp/register"
  printf '\x04%s,"x509object":{"type":"2","base64object":"%s"}}' "$ok" "$cert" >"$gen/jcmp/issue"
  printf '\x08%s,"objInfo":{"status":{"value":"4104","description":"Издан"}}}' "$ok" >"$gen/jcmp/status"
  printf '\x0c%s,"x509object":{"type":"2","base64object":"%s"}}' "$ok" "$cert" >"$gen/jcmp/load"
  printf '\x10%s,"x509object":{"type":"20","base64object":"%s"}}' "$ok" "$chain" >"$gen/jcmp/chain"
  printf '\x14{"enabled":"true","acceptSelfConfirmed":"true","acceptPretermChanged":"true"}' >"$gen/jcmp/restrictions"
  printf '\x0a{"result":{"code":"3229614122","message":"нет"}}' >"$gen/jcmp/refused"

  # Whatever a tool could not make is left out; an empty file is no seed.
  find "$gen" -type f -empty ! -path "$w/*" -delete
  touch "$gen/.made"
}

if [ ! -f "$gen/.made" ] || [ "$engine" -nt "$gen/.made" ]; then
  make_generated || echo "fuzz seeds: stock openssl could not make the seed files (see $gen/work/openssl.log)"
fi

# ---- one folder per target
put() {  # put <target folder> <prefix hex or empty> <file>
  local dir="$1" prefix="$2" file="$3" tmp
  tmp="$(mktemp "$dir/.seed.XXXXXX")"
  { [ -n "$prefix" ] && printf "\\x$prefix"; cat "$file"; } >"$tmp"
  mv -f "$tmp" "$dir/$(sha1sum "$tmp" | cut -c1-16)"
}
for list in "$build"/fuzz/seeds.d/*.list; do
  [ -f "$list" ] || continue
  name="$(basename "$list" .list)"
  dir="$out/$name"
  rm -rf "$dir"
  mkdir -p "$dir"
  items=()
  while IFS= read -r line; do [ -n "$line" ] && items+=("$line"); done <"$list"
  [ -d "$src/fuzz/seeds/$name" ] && items+=("$src/fuzz/seeds/$name")
  for item in "${items[@]}"; do
    prefix=""
    if [[ "$item" == hex:??:* ]]; then
      prefix="${item:4:2}"
      item="${item:7}"
    fi
    case "$item" in
      gen:*) item="$gen/${item#gen:}" ;;
      SHARED/*) item="$shared/${item#SHARED/}" ;;
    esac
    if [ -d "$item" ]; then
      while IFS= read -r f; do put "$dir" "$prefix" "$f"; done < <(find "$item" -maxdepth 1 -type f ! -name '.*')
    elif [ -f "$item" ]; then
      put "$dir" "$prefix" "$item"
    else
      echo "fuzz seeds: $name: $item is missing"
    fi
  done
done
exit 0
