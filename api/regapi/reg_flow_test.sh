#!/bin/bash
# The registration flow end to end: containers, the registration calls of a C
# program on an SQLite database through the plug-in, the centre applying the
# requests and issuing a CRL, stock openssl reading the CRL.
# Arguments: the tests folder, the folder of the engine, the sanitizer runtime
# to preload for openssl (may be empty).
set -eu
tests=$1 bin=$2 asan=${3:-}
dir=$(mktemp -d "${TMPDIR:-/tmp}/zexregflow.XXXXXX")
trap 'rm -rf "$dir"' EXIT
db=$dir/reg.db

"$tests/reg_centre_tool" make "$dir"
"$tests/reg_flow_c_test" issue "$dir" "$db"
"$tests/reg_centre_tool" apply "$db"
"$tests/reg_flow_c_test" release "$dir" "$db"
"$tests/reg_centre_tool" apply "$db"
"$tests/reg_flow_c_test" check "$dir" "$db" > "$dir/rows.txt"
"$tests/reg_centre_tool" crl "$dir" "$db"

cat > "$dir/openssl.cnf" <<CNF
openssl_conf = openssl_def
[openssl_def]
engines = engine_section
[engine_section]
zelmar_engine = zelmar_engine_section
[zelmar_engine_section]
engine_id = ZeEngine
dynamic_path = $bin/ZeEngine.so
default_algorithms = ALL
CNF
export OPENSSL_CONF=$dir/openssl.cnf
if [ -n "$asan" ]; then
  export LD_PRELOAD=$asan ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0
fi
openssl crl -inform DER -in "$dir/full.crl" -CAfile "$dir/root.pem" -noout -text > "$dir/crl.txt" 2> "$dir/verify.txt"
unset LD_PRELOAD
grep -q "verify OK" "$dir/verify.txt" || { echo "CRL signature not verified:"; cat "$dir/verify.txt"; exit 1; }

# Serials compared as upper-case hexadecimal without leading zeros.
norm() { tr 'a-f' 'A-F' | sed 's/^0*//'; }
revoked=$(awk '$1 == "revoked" {print $2}' "$dir/rows.txt" | norm)
valid=$(awk '$1 == "valid" {print $2}' "$dir/rows.txt" | norm)
listed=$(grep "Serial Number:" "$dir/crl.txt" | sed 's/.*Serial Number: *//' | norm)
[ -n "$revoked" ] && [ -n "$valid" ] || { echo "rows not read"; cat "$dir/rows.txt"; exit 1; }
echo "$listed" | grep -qx "$revoked" || { echo "revoked $revoked not in the CRL"; cat "$dir/crl.txt"; exit 1; }
if echo "$listed" | grep -qx "$valid"; then echo "released $valid still in the CRL"; cat "$dir/crl.txt"; exit 1; fi
[ "$(echo "$listed" | grep -c .)" = 1 ] || { echo "unexpected CRL entries"; cat "$dir/crl.txt"; exit 1; }
grep -A5 "Serial Number:" "$dir/crl.txt" | grep -q "Key Compromise" || { echo "reason missing"; cat "$dir/crl.txt"; exit 1; }
echo "registration flow: database and CRL agree"
