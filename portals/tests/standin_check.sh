#!/usr/bin/env bash
# Checks the stand-in portal server from the outside with curl: the portals load over https
# through the proxy with the server's certificate, the proxy refuses every other host, and
# a certificate the client does not trust fails.
#
#   tests/standin_check.sh PATH/TO/velmora-standin
set -u

standin=${1:?usage: $0 PATH/TO/velmora-standin}
command -v curl >/dev/null || { echo "curl is missing (apt-get install curl)"; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
pass() { printf 'ok   %s\n' "$1"; }
fail() { printf 'FAIL %s\n' "$1"; failures=$((failures + 1)); }
expect() {  # expect NAME ACTUAL WANTED
    if [ "$2" = "$3" ]; then pass "$1"; else fail "$1: got '$2', want '$3'"; fi
}

# Starts a server; sets $port. Waits (bounded) for the port line it prints once it listens.
start() {  # start NAME [OPTIONS...]
    local name=$1; shift
    "$standin" "$@" "$work/$name.pem" >"$work/$name.out" 2>"$work/$name.err" &
    pids+=($!)
    for _ in $(seq 100); do
        port=$(head -n 1 "$work/$name.out" 2>/dev/null)
        [ -n "$port" ] && return 0
        kill -0 "${pids[-1]}" 2>/dev/null || break
        sleep 0.05
    done
    echo "velmora-standin did not start:"; cat "$work/$name.err"; exit 1
}

start main
main_port=$port
start other --plain-http
other_port=$port

# Through the main server's proxy, trusting its certificate only.
get() {  # get URL [CURL OPTIONS...]: prints the status, and keeps the body and headers
    curl -s --max-time 10 --proxy "http://127.0.0.1:$main_port" --cacert "$work/main.pem" \
        -o "$work/body" -D "$work/headers" -w '%{http_code}' "$@"
}

for portal in "delivery:Delivery Hub" "admin:Store Admin" "pay:Quick Pay"; do
    host=${portal%%:*}.velmora.test
    expect "https://$host/ loads" "$(get "https://$host/")" 200
    grep -q "<title>${portal#*:}</title>" "$work/body" || fail "https://$host/ shows ${portal#*:}"
done
expect "frame host loads" "$(get https://frame.velmora.test/)" 200
expect "parent domain loads" "$(get https://velmora.test/)" 200

expect "shared style sheet on every portal" "$(get https://pay.velmora.test/common.css)" 200
expect "style sheet is UTF-8 css" "$(tr -d '\r' <"$work/headers" | sed -n 's/^[Cc]ontent-[Tt]ype: //p')" \
    "text/css; charset=utf-8"
expect "a portal's own script" "$(get https://delivery.velmora.test/delivery.js)" 200
expect "another portal's script is not on this host" "$(get https://admin.velmora.test/delivery.js)" 404
expect "unknown path" "$(get https://delivery.velmora.test/no-such-page)" 404
expect "path outside the site" "$(get --path-as-is https://delivery.velmora.test/../admin/admin.js)" 404

# The proxy tunnels to the stand-in hosts on port 443 only.
for target in https://example.com/ https://x.delivery.velmora.test/ https://delivery.velmora.test:8443/ \
              https://velmora.test.example.com/; do
    code=$(curl -s --max-time 10 --proxy "http://127.0.0.1:$main_port" --cacert "$work/main.pem" \
        -o /dev/null -w '%{http_connect}' "$target")
    expect "CONNECT for $target refused" "$code" 403
done
expect "plain proxy request refused by default" \
    "$(curl -s --max-time 10 --proxy "http://127.0.0.1:$main_port" -o /dev/null -w '%{http_code}' \
        http://delivery.velmora.test/)" 403

# Certificates: the system's trust store does not know ours, and every start makes a new one.
curl -s --max-time 10 --proxy "http://127.0.0.1:$main_port" -o /dev/null https://delivery.velmora.test/
expect "untrusted certificate fails (system trust store)" "$?" 60
curl -s --max-time 10 --proxy "http://127.0.0.1:$main_port" --cacert "$work/other.pem" -o /dev/null \
    https://delivery.velmora.test/
expect "another run's certificate fails" "$?" 60
if command -v openssl >/dev/null; then
    text=$(openssl x509 -in "$work/main.pem" -noout -text)
    grep -q 'DNS:\*\.velmora\.test, DNS:velmora\.test' <<<"$text" && pass "certificate names" ||
        fail "certificate names: $(grep DNS: <<<"$text")"
    grep -q 'prime256v1' <<<"$text" && pass "certificate key is P-256" || fail "certificate key is P-256"
fi

# A server started with --plain-http also answers absolute-form http requests for our hosts.
plain() {
    curl -s --max-time 10 --proxy "http://127.0.0.1:$other_port" -o "$work/body" -w '%{http_code}' "$@"
}
expect "plain http page when allowed" "$(plain http://delivery.velmora.test/)" 200
grep -q '<title>Delivery Hub</title>' "$work/body" || fail "plain http page shows Delivery Hub"
expect "plain http, other host" "$(plain http://example.com/)" 403
expect "plain http, unknown path" "$(plain http://pay.velmora.test/missing)" 404

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all stand-in server checks passed"
