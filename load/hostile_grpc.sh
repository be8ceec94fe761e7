# The gRPC door's floods, sourced by scripts/load's hostile scenario (which gives the service, its
# ports, the seeded booking and the helpers rss_kb, rss_sampler, rss_peak, check and service_alive).
# Each flood runs against the running service while an honest client makes a fresh gRPC call and a
# REST read every 250 ms; each ends with a table row: RSS idle, peak and 30 s after, the honest
# client's p99 and failures, and when the server cut the flooding connections off.
#   LOAD_GRPC_FLOOD_SECONDS=10     length of each flood
#   LOAD_GRPC_FLOODS="rapid-reset rapid-reset-4 continuation descriptors idle unknown metadata"

grpc_flood_seconds=${LOAD_GRPC_FLOOD_SECONDS:-10}
grpc_floods=${LOAD_GRPC_FLOODS:-rapid-reset rapid-reset-4 continuation descriptors idle unknown metadata}
grpc_rows=()

# Waits up to 30 s for the RSS to come back within 1.5x of $1; prints the RSS then.
grpc_rss_settled() {
  local idle=$1 kb
  for _ in $(seq 1 60); do
    kb=$(rss_kb)
    [ "$kb" -le $(( idle * 3 / 2 )) ] && break
    sleep 0.5
  done
  echo "$kb"
}

# grpc_flood <name> <flood arguments...>: one flood beside the honest client.
grpc_flood() {
  local name=$1; shift
  local out="$logs/grpc_flood_$name.out" victim_out="$logs/grpc_victim_$name.out"
  local rss0; rss0=$(rss_kb)
  rss_sampler "$logs/grpc_flood_$name.rss" &
  local sampler=$!
  "$tools/kindrel_load_victim" "$grpc_port" "$rest_port" "$key" "$operator" "$booking" $(( grpc_flood_seconds + 2 )) \
    >"$victim_out" 2>&1 &
  local victim=$!
  sleep 1
  (ulimit -n 65536 2>/dev/null || ulimit -n 8192 2>/dev/null || true; "$tools/kindrel_load_h2flood" "$@") >"$out" 2>&1 || true
  local after_call="-"
  if [ "$name" = descriptors ]; then
    # The flood's connections are closed now: a fresh call must be answered within a second.
    after_call=$("$tools/kindrel_load_victim" once "$grpc_port" "$booking" 2>&1 | sed -n 's/^answered in \([0-9.]*\) ms$/\1/p')
    [ -n "$after_call" ] || after_call=failed
  fi
  wait "$victim" || true
  local rss_after; rss_after=$(grpc_rss_settled "$rss0")
  kill "$sampler" 2>/dev/null; wait "$sampler" 2>/dev/null || true
  local peak; peak=$(rss_peak "$logs/grpc_flood_$name.rss")
  sed "s/^/  $name | /" "$out" "$victim_out"
  local gp99 gfail rp99 rfail cut
  gp99=$(sed -n 's/^victim grpc: .* p99 \([0-9.]*\) ms.*/\1/p' "$victim_out")
  gfail=$(sed -n 's/^victim grpc: calls \([0-9]*\), failed \([0-9]*\).*/\2\/\1/p' "$victim_out")
  rp99=$(sed -n 's/^victim rest: .* p99 \([0-9.]*\) ms.*/\1/p' "$victim_out")
  rfail=$(sed -n 's/^victim rest: calls \([0-9]*\), failed \([0-9]*\).*/\2\/\1/p' "$victim_out")
  cut=$(sed -n 's/.*cut off \([0-9]*\) .*first cut \(-\{0,1\}[0-9]*\) ms, last cut \(-\{0,1\}[0-9]*\) ms.*/\1 conns, \2..\3 ms/p' "$out")
  grpc_rows+=("$(printf '%-15s %8s %8s %8s %9s %7s %9s %7s %-26s %s' "$name" $((rss0 / 1024)) $((${peak:-0} / 1024)) \
    $((rss_after / 1024)) "${gp99:-?}" "${gfail:-?}" "${rp99:-?}" "${rfail:-?}" "${cut:-?}" "$after_call")")
  check "$name: RSS stayed under 512 MB (peak $((${peak:-0} / 1024)) MB)" test "${peak:-0}" -lt $(( 512 * 1024 ))
  check "$name: RSS back within 1.5x idle 30 s after ($((rss0 / 1024)) -> $((rss_after / 1024)) MB)" \
    test "$rss_after" -le $(( rss0 * 3 / 2 ))
  check "$name: the service is still running" service_alive
  case "$name" in
    descriptors)
      check "$name: a fresh gRPC call answered within 1 s of the flood's end ($after_call ms)" \
        awk -v v="$after_call" 'BEGIN { exit !(v != "failed" && v + 0 <= 1000) }' ;;
    *)
      check "$name: the honest client's gRPC p99 within 1 s (${gp99:-?} ms)" \
        awk -v v="${gp99:-99999}" 'BEGIN { exit !(v + 0 <= 1000) }'
      check "$name: the honest client's REST p99 within 1 s (${rp99:-?} ms)" \
        awk -v v="${rp99:-99999}" 'BEGIN { exit !(v + 0 <= 1000) }' ;;
  esac
}

scenario_hostile_grpc() {
  echo "== gRPC floods, ${grpc_flood_seconds} s each, an honest client calling both doors every 250 ms"
  local s=$grpc_flood_seconds
  for flood in $grpc_floods; do
    case "$flood" in
      rapid-reset) grpc_flood rapid-reset rapid-reset "$grpc_port" "$s" 1 ;;
      rapid-reset-4) grpc_flood rapid-reset-4 rapid-reset "$grpc_port" "$s" 4 ;;
      continuation) grpc_flood continuation continuation "$grpc_port" "$s" 8 ;;
      descriptors)
        # 2,100 bare connections with the service's descriptor limit at 2,048.
        local soft; soft=$(prlimit --pid "$service_pid" --nofile --noheadings --output SOFT | tr -d ' ')
        prlimit --pid "$service_pid" --nofile=2048:
        grpc_flood descriptors bare "$grpc_port" "$s" 2100
        prlimit --pid "$service_pid" --nofile="$soft": ;;
      idle) grpc_flood idle idle "$grpc_port" "$s" 5000 ;;
      unknown) grpc_flood unknown unknown "$grpc_port" 22000 1 ;;
      metadata) grpc_flood metadata metadata "$grpc_port" 1048576 1 ;;
    esac
  done
  echo "  gRPC floods (RSS in MB; p99 in ms; failed = calls not answered as expected / calls):"
  printf '  %-15s %8s %8s %8s %9s %7s %9s %7s %-26s %s\n' flood "rss idle" peak "30s after" "grpc p99" failed \
    "rest p99" failed "flood cut off" "call after (ms)"
  for row in "${grpc_rows[@]}"; do echo "  $row"; done
}
