-- POST /bookings: a fresh booking ID each time, a random passenger and driver.
-- (wrk.format takes its headers from wrk.headers only when given none, so the type is set there.)
wrk.headers["Content-Type"] = "application/json"

local function uuid()
  return string.format("%08x-%04x-4%03x-%04x-%06x%06x", math.random(0, 0x7fffffff), math.random(0, 0xffff),
    math.random(0, 0xfff), 0x8000 + math.random(0, 0x3fff), math.random(0, 0xffffff), math.random(0, 0xffffff))
end

function request()
  local body = string.format('{"id":"%s","passengerId":"00000000-0000-4000-9000-%012d",'
    .. '"driverId":"00000000-0000-4000-8000-%012d","status":"WAITING_DRIVER_CONFIRMATION","operator":"%s",'
    .. '"departure_address_lat":45.52,"departure_address_long":4.81,"destination_address_lat":45.76,'
    .. '"destination_address_long":4.84,"departure_address":"1 place de la Gare",'
    .. '"destination_address":"2 rue de la Republique","pickup_date":1704101400}',
    uuid(), math.random(1, bench_passengers), math.random(1, bench_drivers), bench_operator)
  return wrk.format("POST", "/bookings", nil, body)
end
