#!/usr/bin/env bash
# Fails when a lower floor includes a header that only a higher floor has.
# Floors, lowest first: rtl and common, engine, core, p11vault, api, dbplugin
# and passdlg, viewer (docs/architecture.md). Checked here: rtl, common, engine, core, p11vault and api,
# outside their tests, and the floors inside the core and inside the API library. Headers are found by the
# path written in the include line, looked up in each floor's include folders.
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
    5) echo dbplugin passdlg ;;
    6) echo viewer ;;
  esac
}

# The include folders of every floor, read once.
declare -A floor_dirs=()
for f in 0 1 2 3 4 5 6; do floor_dirs[$f]="$(floor_roots "$f")"; done
include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)"'

# The floor that has a header of this include path (lowest first), or none,
# in REPLY (no subshell: the check reads every include line of the tree).
owner_floor() {
  local inc="$1" from_dir="$2" f d
  for f in 0 1 2 3 4 5 6; do
    for d in ${floor_dirs[$f]}; do
      [[ -f "$d/$inc" ]] && { REPLY="$f"; return; }
    done
  done
  # A path beside the including file stays on its floor.
  [[ -f "$from_dir/$inc" ]] && { REPLY=same; return; }
  REPLY=none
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
      [[ "$line" =~ $include_re ]] || continue
      inc="${BASH_REMATCH[1]}"
      owner_floor "$inc" "${file%/*}"
      owner="$REPLY"
      [[ "$owner" == same || "$owner" == none ]] && continue
      if (( owner > floor )); then
        echo "upward include: $file includes \"$inc\" (floor $owner above floor $floor)" >&2
        status=1
      fi
    done <"$file"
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
      [[ "$line" =~ $include_re ]] || continue
      inc="${BASH_REMATCH[1]}"
      owner=""
      if [[ -f "api/include/$inc" && "$inc" == zex/* ]]; then
        owner="${hdr_floor[${inc#zex/}]:-}"
        [[ -z "$owner" ]] && { echo "api floors: $file includes \"$inc\", a header of no floor" >&2; status=1; continue; }
      elif [[ "$inc" == */* && -f "${file%/*}/$inc" ]]; then
        # (a header beside the file is on the file's own floor)
        rel="$(realpath --relative-to=api -m "$(dirname "$file")/$inc")"
        dir="${rel%%/*}"
        [[ "$rel" == */* && -n "${folder_floor[$dir]:-}" ]] && owner="${folder_floor[$dir]}"
      fi
      [[ -z "$owner" || -n "${seen[$owner]:-}" ]] && continue
      echo "upward include: $file includes \"$inc\" (API floor $owner, not below floor $floor)" >&2
      status=1
    done <"$file"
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
# Inside the core every folder stands on a floor of its own: an object library
# made by ze_core_floor in core/CMakeLists.txt (lowest first), listing the
# headers of the floor; a folder's sources go to its floor's target. A folder
# includes only the headers of its own floor and of the floors below, and so
# does each header. Floors, headers and folders are read from those build
# files, so this check and the compiler see the same floors.
declare -A core_rank=() core_header_floor=()
core_floors=()
while IFS= read -r call; do
  read -r -a words <<<"$call"
  name="${words[0]}"
  core_rank[$name]=${#core_floors[@]}
  core_floors+=("$name")
  for h in "${words[@]:1}"; do
    [[ "$h" == BELOW ]] && break
    core_header_floor[$h]="$name"
  done
done < <(awk '/^ze_core_floor\(/ { call = ""; open = 1 }
              open { call = call " " $0; if ($0 ~ /\)/) { open = 0; print call } }' core/CMakeLists.txt |
         sed -E 's/^[[:space:]]*ze_core_floor\(//; s/\).*//; s/#[^\n]*//')

# The floor of a core header by its include path, "-" outside the core, in REPLY.
core_inc_floor() {
  local inc="$1" base
  [[ "$inc" == zex/* ]] || { REPLY=-; return; }
  base="${inc#zex/}"
  if [[ -n "${core_header_floor[$base]:-}" ]]; then
    REPLY="${core_header_floor[$base]}"
  elif [[ -f "core/include/$inc" || -f "core/private/$inc" ]]; then
    REPLY="?"
  else
    REPLY=-
  fi
}

# Checks the include lines of the files against the floor they stand on.
check_core_files() {
  local floor="$1" what="$2"; shift 2
  local file inc owner line
  for file in "$@"; do
    case "$file" in
      *_test.cpp | *_test.c | *_testkit.h | *test_support.h | *test_util.h | *test_env.h | *_test.h) continue ;;
    esac
    while IFS= read -r line; do
      [[ "$line" =~ $include_re ]] || continue
      inc="${BASH_REMATCH[1]}"
      core_inc_floor "$inc"
      owner="$REPLY"
      [[ "$owner" == - ]] && continue
      if [[ "$owner" == "?" ]]; then
        echo "core header on no floor: $file includes \"$inc\" (list it in a ze_core_floor call)" >&2
        status=1
      elif (( core_rank[$owner] > core_rank[$floor] )); then
        echo "upward include in the core: $file ($what, floor $floor) includes \"$inc\" (floor $owner)" >&2
        status=1
      fi
    done <"$file"
  done
}

if (( ${#core_floors[@]} == 0 )); then
  echo "no core floor found in core/CMakeLists.txt" >&2
  status=1
fi
for dir in core/*/; do
  dir="${dir%/}"
  case "$dir" in core/include | core/private) continue ;; esac
  floors="$(grep -hoE 'target_sources\(ZeX509Core(_[A-Za-z0-9]+)?' "$dir"/*.cmake 2>/dev/null |
            sed -E 's/target_sources\(ZeX509Core_?//' | sort -u || true)"
  if [[ -z "$floors" || "$floors" == *$'\n'* || -z "${core_rank[$floors]:-}" ]]; then
    echo "core folder $dir does not stand on exactly one core floor (its sources: ${floors:-none})" >&2
    status=1
    continue
  fi
  mapfile -t files < <(find "$dir" -type f \( -name '*.cpp' -o -name '*.c' -o -name '*.h' \) | sort)
  check_core_files "$floors" "folder $dir" "${files[@]}"
done
for header in core/include/zex/*.h core/private/zex/*.h; do
  base="$(basename "$header")"
  floor="${core_header_floor[$base]:-}"
  if [[ -z "$floor" ]]; then
    echo "core header on no floor: $header (list it in a ze_core_floor call)" >&2
    status=1
    continue
  fi
  check_core_files "$floor" "header" "$header"
done

if (( status == 0 )); then echo "floors: no upward include"; fi
exit "$status"
