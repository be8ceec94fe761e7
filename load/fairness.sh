# The fairness scenario of scripts/load, sourced by it: an attacker operator runs each attack on the
# REST door while a victim operator measures its own single-booking reads, bookings and searches.
# Uses scripts/load's service, database, routing stub and helpers; the service's table holds the
# keys below. Prints one row per attack, and checks each against the victim's figures with no attack.
#   LOAD_FAIRNESS_SECONDS=15   length of each run
#   LOAD_FAIRNESS_ATTACKS="bookings-stall idle-conns own-listings victim-listings slow-readers flood"

attacker_key='$2a$10$Attacker.Key/0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLM'
attacker_operator=attacker.example.org
victim_key='$2a$10$Victim.Key/0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOP'
victim_operator=victim.example.org
# Where the routing stub never answers: the attacker's bookings go there.
stalling_lat=11.11

api_as() {  # api_as KEY METHOD PATH [BODY]: the status of one request
  curl -s -o /dev/null -w '%{http_code}' -X "$2" "http://127.0.0.1:$rest_port$3" \
    -H "Authorization: Bearer $1" -H 'Content-Type: application/json' ${4:+--data "$4"}
}

# fairness_users KEY OPERATOR: publishes a driver and a passenger and books them; prints their IDs.
fairness_users() {
  local d p b
  d=$(cat /proc/sys/kernel/random/uuid); p=$(cat /proc/sys/kernel/random/uuid); b=$(cat /proc/sys/kernel/random/uuid)
  local made
  made="$(api_as "$1" POST /driver_regular_availabilities '{"address":"1 rue A","latitude":48.85,"longitude":2.35,"radius":50,"availabilities":[{"dayOfWeek":"MON","startTime":"1:00 AM","endTime":"11:00 PM"}],"user":{"id":"'"$d"'","operator":"'"$2"'","alias":"driver"},"preferences":{},"car":{"model":"Clio","brand":"Renault"}}')"
  made+=" $(api_as "$1" POST /passenger '{"user":{"id":"'"$p"'","operator":"'"$2"'","alias":"passenger"}}')"
  made+=" $(api_as "$1" POST /bookings '{"id":"'"$b"'","passengerId":"'"$p"'","driverId":"'"$d"'","status":"WAITING_CONFIRMATION","operator":"'"$2"'","departure_address_lat":48.85,"departure_address_long":2.35,"destination_address_lat":48.9,"destination_address_long":2.4,"pickup_date":1700000000,"departure_address":"a","destination_address":"b"}')"
  [ "$made" = "201 201 201" ] || { echo "fairness seeding failed: $made" >&2; return 1; }
  echo "$d $p $b"
}

# big_driver BOOKING: gives the driver of the booking $listed_bookings more bookings like it.
big_driver() {
  sql -c "INSERT INTO kindrel.bookings SELECT md5(random()::text || n::text), passenger_id, driver_id, operator,
            booking_status, departure_address, destination_address, pickup_date, duration, distance
          FROM kindrel.bookings, generate_series(1, $listed_bookings) AS n WHERE booking_id = '$1'"
}

# The service, the database and the clients each on cores of their own, where there are enough:
# the service on the first two fifths of the cores this run may use, the database on the next
# fifth, the clients on the rest.
allowed_cpus() {  # the cores this shell may run on, one a line
  local range
  for range in $(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr ',' ' '); do
    if [[ $range == *-* ]]; then seq "${range%-*}" "${range#*-}"; else echo "$range"; fi
  done
}
cpus_between() {  # cpus_between FROM TO: the allowed cores from the FROM-th to before the TO-th, as a list
  allowed_cpus | sed -n "$(($1 + 1)),$2p" | paste -sd,
}
service_cpus() { cpus_between 0 $(( $(nproc) * 2 / 5 )); }
database_cpus() { cpus_between $(( $(nproc) * 2 / 5 )) $(( $(nproc) * 3 / 5 )); }
pin_service() {
  [ "$(nproc)" -ge 8 ] || return 0
  taskset -a -cp "$(service_cpus)" "$service_pid" >/dev/null
  # The database's server and every process it has started; those it starts later inherit it.
  local postmaster
  postmaster=$(head -1 "$tmp/pg/data/postmaster.pid" 2>/dev/null) || return 0
  for pid in "$postmaster" $(pgrep -P "$postmaster"); do taskset -a -cp "$(database_cpus)" "$pid" >/dev/null 2>&1 || true; done
}
client_cpus() { [ "$(nproc)" -ge 8 ] && cpus_between $(( $(nproc) * 3 / 5 )) "$(nproc)" || cpus_between 0 "$(nproc)"; }

fair_victim() {  # fair_victim OUT
  taskset -c "$(client_cpus)" "$tools/kindrel_load_fairness" victim --port "$rest_port" --key "$victim_key" \
    --operator "$victim_operator" --passenger "$v_passenger" --driver "$v_driver" --booking "$v_booking" \
    --seconds "$fair_seconds" --timeout 60 --list-driver "$v_big" >"$1" 2>&1
}
fair_attack() {  # fair_attack OUT ARGS...
  local out=$1; shift
  taskset -c "$(client_cpus)" "$tools/kindrel_load_fairness" attack --port "$rest_port" --key "$attacker_key" \
    --operator "$attacker_operator" --passenger "$a_passenger" --driver "$a_driver" --booking "$a_booking" \
    --timeout 60 "$@" >"$out" 2>&1
}
p99_in() { sed -n "s/^$1 .* p99 \([0-9.]*\) .*/\1/p" "$2"; }
statuses_in() { sed -n "s/^$1 .*statuses: //p" "$2"; }
# Only the given statuses in the victim's line of kind $1.
victim_served() { statuses_in "$1" "$2" | tr ' ' '\n' | grep '=' | grep -vqE "^($3)=" && return 1 || return 0; }

scenario_fairness() {
  local fair_seconds=${LOAD_FAIRNESS_SECONDS:-15}
  echo "== fairness: an attacker key runs each attack for $fair_seconds s while a victim key reads, books and searches"
  routing_stop; routing_start --hang-on "$stalling_lat"
  service_stop; service_start ${LOAD_FAIRNESS_ENV:-}; pin_service
  local users
  users=$(fairness_users "$victim_key" "$victim_operator") || { failures=$((failures + 1)); return; }
  read -r v_driver v_passenger v_booking <<<"$users"
  users=$(fairness_users "$attacker_key" "$attacker_operator") || { failures=$((failures + 1)); return; }
  read -r a_driver a_passenger a_booking <<<"$users"
  # A big driver of each: the attacker lists its own, and the victim's.
  local v_big a_big
  users=$(fairness_users "$victim_key" "$victim_operator") && read -r v_big _ v_big_booking <<<"$users"
  users=$(fairness_users "$attacker_key" "$attacker_operator") && read -r a_big _ a_big_booking <<<"$users"
  big_driver "$v_big_booking"; big_driver "$a_big_booking"

  fair_victim "$logs/fair_idle.out"
  sed 's/^/  idle | /' "$logs/fair_idle.out"
  local idle_read idle_booking idle_listing
  idle_read=$(p99_in reads "$logs/fair_idle.out"); idle_booking=$(p99_in bookings "$logs/fair_idle.out")
  idle_listing=$(p99_in listings "$logs/fair_idle.out")

  local rows=()
  # fair_run NAME ATTACK-ARGS...: one attack with the victim measuring meanwhile.
  fair_run() {
    local name=$1; shift
    [[ " ${LOAD_FAIRNESS_ATTACKS:-$name} " == *" $name "* ]] || return 0
    rss_sampler "$logs/fair_$name.rss" &
    local sampler=$!
    fair_attack "$logs/fair_$name.attack" --seconds "$fair_seconds" "$@" &
    local attack=$!
    sleep 1
    fair_victim "$logs/fair_$name.out"
    wait "$attack" || true
    kill "$sampler" 2>/dev/null; wait "$sampler" 2>/dev/null || true
    local out="$logs/fair_$name.out" rss_mb read_p99 booking_p99 search_p99 listing_p99
    rss_mb=$(( $(rss_peak "$logs/fair_$name.rss") / 1024 ))
    read_p99=$(p99_in reads "$out"); booking_p99=$(p99_in bookings "$out"); search_p99=$(p99_in searches "$out")
    listing_p99=$(p99_in listings "$out")
    local read_ratio booking_ratio listing_ratio
    ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / (b > 0 ? b : 0.001)}'; }
    read_ratio=$(ratio "$read_p99" "$idle_read"); booking_ratio=$(ratio "$booking_p99" "$idle_booking")
    listing_ratio=$(ratio "$listing_p99" "$idle_listing")
    local victim_ok=yes refused
    victim_served reads "$out" 200 && victim_served searches "$out" 200 && victim_served bookings "$out" 201 \
      && victim_served listings "$out" 200 || victim_ok=no
    # Every answer of the victim's but 200 and 201, of all its kinds together.
    refused=$(sed -n 's/.*statuses: //p' "$out" | tr ' ' '\n' | grep -E '=' | grep -vE '^(200|201)=' | paste -sd' ' || true)
    local attacker; attacker=$(grep -E '^(attack|idle|slow)' "$logs/fair_$name.attack" | sed 's/.*statuses: //; s/^idle //; s/^slow //')
    local retry; retry=$(sed -n 's/.*retry-after \([0-9]*\);.*/\1/p' "$logs/fair_$name.attack")
    rows+=("$(printf '%-16s %8s %6s %8s %6s %8s %8s %6s %6s %6s  %-6s %-10s %s' "$name" "$read_p99" "${read_ratio}x" \
      "$booking_p99" "${booking_ratio}x" "$search_p99" "$listing_p99" "${listing_ratio}x" "$rss_mb" "${retry:--}" \
      "$victim_ok" "${refused:-none}" "$attacker")")
    check "$name: victim read p99 within 3x of idle ($read_p99 ms, idle $idle_read)" \
      awk -v r="$read_ratio" 'BEGIN {exit !(r <= 3)}'
    check "$name: victim booking p99 within 3x of idle ($booking_p99 ms, idle $idle_booking)" \
      awk -v r="$booking_ratio" 'BEGIN {exit !(r <= 3)}'
    check "$name: every victim request answered (no refusal, no time-out)" test "$victim_ok" = yes
    check "$name: RSS within 512 MB (peak $rss_mb MB)" test "$rss_mb" -le 512
    check "$name: no attacker request hung" bash -c "! grep -q ' -1=' '$logs/fair_$name.attack'"
    check "the service is still running" service_alive
  }
  fair_run bookings-stall --kind bookings --connections 300 --hang-lat "$stalling_lat"
  fair_run idle-conns --kind idle --connections 4200
  fair_run own-listings --kind listing --connections 150 --lister "$a_big" --filter driver
  fair_run victim-listings --kind listing --connections 64 --lister "$v_big" --filter driver
  fair_run slow-readers --kind slow --connections 200 --lister "$a_big" --filter driver
  fair_run flood --kind flood --connections 64
  [ ! -f "$logs/fair_flood.attack" ] || check "the flood got 429 with Retry-After" grep -qE 'retry-after [1-9][0-9]*;.* 429=' "$logs/fair_flood.attack"

  echo "  victim p99 in ms (ratio to idle: read $idle_read, booking $idle_booking, own listing $idle_listing);" \
    "RSS peak MB; the victim's refusals; the attacker's answers"
  printf '  %-16s %8s %6s %8s %6s %8s %8s %6s %6s %6s  %-6s %-10s %s\n' attack read ratio booking ratio search listing \
    ratio rss retry victim refusals attacker-statuses
  for row in "${rows[@]}"; do echo "  $row"; done
  routing_stop; routing_start
}
