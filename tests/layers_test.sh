#!/usr/bin/env bash
# scripts/check_layers.sh passes on the sources as they are and fails, naming the line, on each
# crossing of the layers in a copy of them: an include of a layer above (quoted or in angle
# brackets), an include of the simulated PC or a front end into the dictionary engine or the
# update run, an include of one front end into the other, and a link of a library the layer may
# not use.
# Argument: the source tree.
set -euo pipefail
source_tree="$1"
copy="$(mktemp -d)"
trap 'rm -rf "${copy}"' EXIT

cp -r "${source_tree}/src" "${source_tree}/scripts" "${copy}/"
"${copy}/scripts/check_layers.sh" > /dev/null || { echo "the sources as they are fail"; exit 1; }

# FILE|LINE ADDED AT ITS TOP
cases=(
  'src/screen/field.cpp|#include "run/update_run.h"'
  'src/screen/field.cpp|#include <run/update_run.h>'
  'src/strutil/strutil.cpp|#include "files/file.h"'
  'src/files/paths.cpp|#include "platform/pc.h"'
  'src/dictfile/record_cursor.cpp|#include "platform/pc.h"'
  'src/dictfile/merge.cpp|#include "platform/headless.h"'
  'src/dictfile/record_sink.h|#include "screen/console.h"'
  'src/windows/windows.cpp|#include "dictfile/format.h"'
  'src/dictfile/CMakeLists.txt|target_link_libraries(kv_dictfile PUBLIC kv_platform)'
  'src/cli/update.cpp|#include "run/run_state.h"'
  'src/run/update_run.cpp|#include "cli/messages.h"'
  'src/update/update_run.cpp|#include "platform/pc.h"'
  'src/update/update_run.cpp|#include "cli/messages.h"'
  'src/update/CMakeLists.txt|target_link_libraries(kv_update PUBLIC kv_run)'
)
status=0
for entry in "${cases[@]}"; do
  file="${entry%%|*}"
  added="${entry#*|}"
  cp "${copy}/${file}" "${copy}/before"
  sed -i "1i ${added}" "${copy}/${file}"
  if errors="$("${copy}/scripts/check_layers.sh" 2>&1 >/dev/null)"; then
    echo "not refused: ${added} in ${file}"
    status=1
  elif ! grep -q "^${file}:1: " <<<"${errors}"; then
    echo "refused without naming ${file}:1: ${errors}"
    status=1
  fi
  mv "${copy}/before" "${copy}/${file}"
done
(( status == 0 )) && echo "every crossing refused"
exit "${status}"
