#!/usr/bin/env bash
# The viewer's picture while hostile peers work on talvo-node (see hostile_client.cpp):
# its draw-to-frame latency and longest paint gap alone and under 16 peers stalled in
# the handshake, 16 with a wrong password sending input, and one guessing passwords; any
# of their input reaching the X server; whether a newcomer gets in while four addresses
# hold every place of connections not logged on; the lines the node logged; then the time
# SIGTERM takes to end the node with the peers' sockets still open. Over loopback only
# (peers on 127.0.0.x).
#
#   bench/run_hostile.sh [build-folder]     SAMPLES (40)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
node=$build/tools/talvo_node/talvo-node
client=$build/bench/talvo-hostile-client
source "$root/bench/bench_lib.sh"
require "$node" "$client"
start_xvfb server 1920x1080

port=$(free_port 49040)
clip=$(free_port $((port + 100)))
password=bench-$RANDOM$RANDOM
HOME=$work DISPLAY=$display TALVO_PASSWORD=$password "$node" --port "$port" --bind 127.0.0.1 --precheck-port 0 \
  --clipboard-port "$clip" --certificate-folder "$work/cert" --require-password \
  </dev/null >"$work/server.out" 2>"$work/server.err" &
server=$!
pids+=("$server")
wait_listening "$port" "$server" || { echo "$(basename "$0"): talvo-node did not start" >&2; cat "$work/server.err" >&2; exit 1; }

echo "run_hostile: talvo-node on $display, port $port" >&2
"$client" --port "$port" --display "$display" --server-pid "$server" --password "$password" \
  --samples "${SAMPLES:-40}" 2>"$work/client.err" || { cat "$work/client.err" >&2; exit 1; }
echo "server_log_lines=$(wc -l <"$work/server.err")"

# Stop while peers stay silent in the handshake.
python3 - "$port" <<'PY' &
import socket, sys, time
port = int(sys.argv[1])
held = []
for i in range(8):
    s = socket.socket()
    s.bind((f"127.0.0.{60 + i}", 0))
    s.connect(("127.0.0.1", port))
    s.send(bytes.fromhex("030000130ee000000000000100080001000000"))
    held.append(s)
time.sleep(30)
PY
peers=$!
pids+=("$peers")
sleep 1
start=$(date +%s%N)
kill -TERM "$server"
wait "$server" 2>/dev/null || true
end=$(date +%s%N)
echo "stop_ms=$(( (end - start) / 1000000 ))"
