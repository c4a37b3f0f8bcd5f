#!/usr/bin/env bash
# The layers' include edges: every `#include "dir/..."` in src/ and tests/support/ must be one
# that the table below allows for the including file's folder. Prints each one that is not, with
# its file and line, and fails if there is any.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# folder -> the folders its files may include from (their own included).
declare -A allowed=(
  [src/pc]="pc"
  [src/platform]="pc platform"
  [src/shell]="pc shell"
  [src/title]="pc shell title form/form_tables.h"
  [src/form]="pc shell form"
  [src/appfile]="pc shell appfile"
  [src/closing]="pc shell closing"
  [tests/support]="pc support"
)
# The program's spine and its state may name the screens.
declare -A file_allowed=(
  [src/shell/flow.cpp]="title form appfile closing"
  [src/shell/app_state.h]="form/form_tables.h"
  [src/main.cpp]="pc platform shell"
)

bad=0
while IFS= read -r -d '' file; do
  dir=$(dirname "$file")
  ok_list=$(echo ${allowed[$dir]-} ${file_allowed[$file]-})
  if [ -z "${allowed[$dir]+x}${file_allowed[$file]+x}" ]; then
    echo "$file: its folder is in no layer (add it to scripts/check-layers.sh)"
    bad=1
    continue
  fi
  while IFS=: read -r line inc; do
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"$inc")
    case "$target" in */*) ;; *) continue ;; esac  # a file beside it
    ok=0
    for a in $ok_list; do
      case "$a" in
        */*) [ "$target" = "$a" ] && ok=1 ;;
        *) [ "${target%%/*}" = "$a" ] && ok=1 ;;
      esac
    done
    if [ $ok -eq 0 ]; then
      echo "$file:$line: includes \"$target\", which ${dir#src/} may not (allowed: $ok_list)"
      bad=1
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(find src tests/support -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

if [ $bad -ne 0 ]; then
  echo "layer check failed: an include crosses a layer's edge"
  exit 1
fi
echo "layer check passed"
