#!/usr/bin/env bash
# Runs a command beside a private PostgreSQL server: a fresh cluster in a
# temporary folder, reachable only through a Unix socket in that folder, owned
# by an unprivileged user (the server refuses to run as root), stopped and
# removed when the command ends, whatever its result. The command finds the
# server through ZE_TEST_PGHOST (the socket folder) and ZE_TEST_PGUSER, and a
# role that signs in with a password through ZE_TEST_PGLOGIN and ZE_TEST_PGPASSWORD.
#   bash scripts/with_pg.sh ctest --test-dir build -R dbplugin
set -euo pipefail

pgbin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
if [ -z "$pgbin" ] || [ ! -x "$pgbin/initdb" ]; then
  echo "with_pg.sh: PostgreSQL server programs not found (package postgresql)" >&2
  exit 1
fi

dir="$(mktemp -d /tmp/zex-pg-XXXXXX)"
run_as=()
if [ "$(id -u)" -eq 0 ]; then
  chown postgres: "$dir"
  run_as=(runuser -u postgres --)
fi

stop_server() {
  if [ -f "$dir/data/postmaster.pid" ]; then
    "${run_as[@]}" "$pgbin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 ||
      "${run_as[@]}" "$pgbin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
}
trap stop_server EXIT
trap 'exit 130' INT TERM HUP

if ! "${run_as[@]}" "$pgbin/initdb" -D "$dir/data" -U postgres --auth=trust -E UTF8 --locale=C \
  >"$dir/initdb.log" 2>&1; then
  cat "$dir/initdb.log" >&2
  exit 1
fi
# One role signs in with a password, so the tests can see a wrong one refused.
login_role=zex_login
login_password='S3cret pw;--'
sed -i "1i local all $login_role scram-sha-256" "$dir/data/pg_hba.conf"
# Test data only: durability is not needed, speed is.
if ! "${run_as[@]}" "$pgbin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
  -o "-k $dir -c listen_addresses='' -c fsync=off -c synchronous_commit=off -c max_connections=200" start \
  >/dev/null; then
  cat "$dir/server.log" >&2
  exit 1
fi

"${run_as[@]}" "$pgbin/psql" -X -q -h "$dir" -U postgres -d postgres \
  -c "CREATE ROLE $login_role LOGIN SUPERUSER PASSWORD '$login_password'"

export ZE_TEST_PGHOST="$dir"
export ZE_TEST_PGUSER=postgres
export ZE_TEST_PGLOGIN="$login_role"
export ZE_TEST_PGPASSWORD="$login_password"
"$@"
