-- GET /bookings/{id} of a random booking not owned by the listing's passenger.
function request()
  local i = math.random(101, bench_bookings)
  return wrk.format("GET", string.format("/bookings/00000000-0000-4000-a000-%012d?operator=%s", i, bench_operator))
end
