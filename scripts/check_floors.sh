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

# ---- The API library: against the floors above it, and inside it, its
# folders' floors (outside their tests and test helpers).
# The floors come from the ze_api_floor lines of api/CMakeLists.txt (name, its
# headers under api/include/zex, BELOW the floors it stands on) and a folder's
# floor from the ZeX509API_<floor> target its fragment adds sources to, so the
# check and the build read one table. A file of a floor may include the headers
# of its own floor and of the floors it stands on, directly or through them.
check_api_floors() {
  local -A hdr_floor=() below=() folder_floor=() seen=()
  local line name word in_below f floor
  while IFS= read -r line; do
    line="${line#ze_api_floor(}"; line="${line%%)*}"
    read -r name line <<<"$line"
    in_below=0; below[$name]=""
    for word in $line; do
      if [[ "$word" == BELOW ]]; then in_below=1
      elif (( in_below )); then below[$name]+=" $word"
      else hdr_floor[$word]="$name"
      fi
    done
  done < <(grep -E '^[[:space:]]*ze_api_floor\(' api/CMakeLists.txt)
  for f in api/*/sources.cmake; do
    floor="$(grep -oE 'target_sources\(ZeX509API_[A-Za-z0-9_]+' "$f" | head -1 | sed 's/.*ZeX509API_//')" || true
    [[ -n "$floor" ]] && folder_floor[$(basename "$(dirname "$f")")]="$floor"
  done
  # What a floor may include: itself and, recursively, what it stands on.
  api_floor_closure() {
    local fl="$1" b
    [[ -n "${seen[$fl]:-}" ]] && return
    seen[$fl]=1
    for b in ${below[$fl]}; do api_floor_closure "$b"; done
  }
  check_api_file() {
    local file="$1" floor="$2" line inc owner rel dir
    while IFS= read -r line; do
      inc="$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"$line")"
      [[ "$inc" == "$line" ]] && continue
      owner=""
      if [[ -f "api/include/$inc" && "$inc" == zex/* ]]; then
        owner="${hdr_floor[${inc#zex/}]:-}"
        [[ -z "$owner" ]] && { echo "api floors: $file includes \"$inc\", a header of no floor" >&2; status=1; continue; }
      elif [[ -f "$(dirname "$file")/$inc" ]]; then
        rel="$(realpath --relative-to=api -m "$(dirname "$file")/$inc")"
        dir="${rel%%/*}"
        [[ "$rel" == */* && -n "${folder_floor[$dir]:-}" ]] && owner="${folder_floor[$dir]}"
      fi
      [[ -z "$owner" || -n "${seen[$owner]:-}" ]] && continue
      echo "upward include: $file includes \"$inc\" (API floor $owner, not below floor $floor)" >&2
      status=1
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
  }
  local folder h
  for folder in "${!folder_floor[@]}"; do
    floor="${folder_floor[$folder]}"
    seen=(); api_floor_closure "$floor"
    while IFS= read -r f; do
      case "$f" in
        *_test.cpp | *_test.c | *_testkit.h | *_testkit.cpp | */test_*.cpp | *_tool.cpp | *test_template.cpp) continue ;;
      esac
      check_api_file "$f" "$floor"
    done < <(find "api/$folder" -type f \( -name '*.cpp' -o -name '*.c' -o -name '*.h' \) | sort)
  done
  # The floors' own headers under api/include stand on the same floors.
  for h in "${!hdr_floor[@]}"; do
    seen=(); api_floor_closure "${hdr_floor[$h]}"
    check_api_file "api/include/zex/$h" "${hdr_floor[$h]}"
  done
  for h in $(cd api/include/zex && find . -name '*.h' | sed 's|^\./||' | sort); do
    [[ -n "${hdr_floor[$h]:-}" ]] || { echo "api floors: api/include/zex/$h is on no floor (api/CMakeLists.txt)" >&2; status=1; }
  done
}
check_floor 4 api
check_api_floors

if (( status == 0 )); then echo "floors: no upward include"; fi
exit "$status"
