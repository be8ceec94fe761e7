-- GET /bookings?... for passenger 0, who has 100 CONFIRMED bookings.
function request()
  return wrk.format("GET", "/bookings?operator=" .. bench_operator
    .. "&status=CONFIRMED&filterType=passenger&Id=00000000-0000-4000-9000-000000000000")
end
