-- GET /driver_journeys from the middle of the region on Monday 1 January 2024, 09:30 UTC.
function request()
  return wrk.format("GET", "/driver_journeys?departureLat=45.5&departureLng=4.75&departureDate=1704101400&operator="
    .. bench_operator)
end
