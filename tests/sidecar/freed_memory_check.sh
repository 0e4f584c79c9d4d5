#!/usr/bin/env bash
# No secret value the sidecar handles is ever given back to the allocator
# unwiped. The sidecar runs with free_scan.c preloaded (it scans every freed
# block for a marker); the stand-in `op` answers with values that hold the
# marker: short and long ones, ones `op` writes with \u escapes ('&', '<'),
# duplicated members and a cut-off answer. A control run first shows that
# the scan sees the sidecar's frees at all (the marker in a control line,
# which is no secret and freed as it is).
#
#   tests/sidecar/freed_memory_check.sh BIN_DIR
#
# Linux only, and not under AddressSanitizer (which replaces the allocator).
set -euo pipefail
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cc -shared -fPIC -O1 -o "$work/free_scan.so" "$here/free_scan.c"
cp "$bin/com.tarvik.1password" "$work/"
cp "$bin/op_standin" "$work/op"

marker='Zq9#Mk'
token="ops_${marker}-token-0123456789"
data() {  # $1: misbehave object
  cat >"$work/data.json" <<EOF
{"accounts": ["acme.example.com"], "service_account_tokens": ["$token"],
 "vaults": [{"id": "v1", "name": "Private", "type": "PERSONAL"}],
 "items": [{"id": "i1", "title": "Prod DB", "category": "DATABASE", "vault": {"id": "v1"},
   "fields": [
     {"id": "short", "type": "CONCEALED", "label": "short", "value": "$marker&<"},
     {"id": "tiny", "type": "CONCEALED", "label": "tiny", "value": "$marker"},
     {"id": "long", "type": "CONCEALED", "label": "long",
      "value": "$marker a long value & more <tags> \\"quoted\\" and a tab\\t, well past any short-string buffer"}
   ]}],
 "misbehave": $1}
EOF
}

desktop='"context":{"connection_config":{"auth_method":"desktop-app","account":"acme.example.com"}}'
service='"context":{"connection_config":{"auth_method":"service-account"}}'
fields="send {\"type\":\"invoke\",\"invocation_id\":\"1\",\"capability\":\"discover.fields.metadata\",\"arguments\":{\"vault_id\":\"v1\",\"item_id\":\"i1\"},$desktop}"
resolve() {  # $1: field, $2: context
  printf 'send {"type":"broker.secret.resolve","request_id":"r","capability":"secrets.resolve.field","reference":"op://v1/i1/%s",%s}\nreply\nframe\n' "$1" "$2"
}

# $1: name, then the script on standard input; prints the number of hits.
run() {
  local report="$work/$1.report"
  : >"$report"
  "$bin/sidecar_driver" "$work/com.tarvik.1password" \
    "LD_PRELOAD=$work/free_scan.so" "FREE_SCAN_MARKER=$marker" "FREE_SCAN_REPORT=$report" \
    "FREE_SCAN_PROGRAM=com.tarvik.1password" "TARVIK_OP_STANDIN_DATA=$work/data.json" >"$work/$1.out"
  grep -q '(exit code 0' "$work/$1.out" || { echo "$1: the sidecar did not end well:"; cat "$work/$1.out"; exit 1; }
  wc -l <"$report"
}

failed=0
expect() {  # $1: name, $2: hits, $3: expected description
  if [ "$2" "$3" 0 ]; then echo "ok   $1 ($2 freed blocks held the marker)"; else
    echo "FAIL $1: $2 freed blocks held the marker"; sed 's/^/     /' "$work/$1.out"; failed=1; fi
}

data '{}'
hits=$(printf 'send {"type":"initialize","invocation_id":"%s"}\nreply\nend\n' "$marker" | run control)
expect control "$hits" -gt

hits=$({ echo "$fields"; echo reply; resolve short "$desktop"; resolve tiny "$desktop"; resolve long "$desktop"; echo end; } | run values)
grep -q '^<= frame header.*value 8 bytes' "$work/values.out" || { echo "values: no frame for the short value"; cat "$work/values.out"; exit 1; }
expect values "$hits" -eq

data '{"item get": "duplicates"}'
hits=$({ echo "$fields"; echo reply; echo end; } | run duplicates)
grep -q '"reference":"op://v1/i1/long"' "$work/duplicates.out" || { echo "duplicates: no field list"; cat "$work/duplicates.out"; exit 1; }
expect duplicates "$hits" -eq

data '{"item get": "truncated"}'
hits=$({ echo "$fields"; echo reply; echo end; } | run truncated)
grep -q 'ONEPASSWORD_REQUEST_FAILED' "$work/truncated.out" || { echo "truncated: not refused"; cat "$work/truncated.out"; exit 1; }
expect truncated "$hits" -eq

data '{}'
provide="send {\"type\":\"broker.credential.provide\",\"request_id\":\"c\",\"credential_id\":\"onepassword-service-account\",\"byte_count\":${#token}}"
hits=$({ echo "$provide"; echo "token $token"; echo reply; resolve short "$service"; resolve long "$service"; echo end; } | run token)
grep -q 'broker.credential.accepted' "$work/token.out" || { echo "token: not accepted"; cat "$work/token.out"; exit 1; }
expect token "$hits" -eq

exit $failed
