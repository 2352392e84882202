#!/usr/bin/env bash
# Fails when a lower floor includes a header that only a higher floor has.
# Floors, lowest first: rtl and common, engine, core, p11vault, api, dbplugin,
# viewer (docs/architecture.md). Checked here: rtl, common, engine, core and p11vault,
# outside their tests. Headers are found by the path written in the include
# line, looked up in each floor's include folders.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# Include folders of each floor (what "path/in/include.h" resolves against).
floor_roots() {
  case "$1" in
    0) echo rtl/include common/include ;;
    1) echo engine ;;
    2) echo core/include core/private core ;;
    3) echo p11vault/include p11vault ;;
    4) echo api/include api ;;
    5) echo dbplugin ;;
    6) echo viewer ;;
  esac
}

# The floor that has a header of this include path (lowest first), or none.
owner_floor() {
  local inc="$1" from_dir="$2" f d
  for f in 0 1 2 3 4 5 6; do
    for d in $(floor_roots "$f"); do
      [[ -f "$d/$inc" ]] && { echo "$f"; return; }
    done
  done
  # A path beside the including file stays on its floor.
  [[ -f "$from_dir/$inc" ]] && { echo same; return; }
  echo none
}

status=0
check_floor() {
  local floor="$1"; shift
  local file line inc owner
  while IFS= read -r file; do
    case "$file" in
      *_test.cpp | *_test.c | *_testkit.h | *test_support.h | *test_util.h | *test_env.h | *_test.h) continue ;;
    esac
    while IFS= read -r line; do
      inc="$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"$line")"
      [[ "$inc" == "$line" ]] && continue
      owner="$(owner_floor "$inc" "$(dirname "$file")")"
      [[ "$owner" == same || "$owner" == none ]] && continue
      if (( owner > floor )); then
        echo "upward include: $file includes \"$inc\" (floor $owner above floor $floor)" >&2
        status=1
      fi
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
  done < <(find "$@" -type f \( -name '*.cpp' -o -name '*.c' -o -name '*.h' \) 2>/dev/null | sort)
}

check_floor 0 rtl common
check_floor 1 engine
check_floor 2 core
check_floor 3 p11vault

if (( status == 0 )); then echo "floors: no upward include"; fi
exit "$status"
