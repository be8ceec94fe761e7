-- wrk script: every connection cycles through a booking read, a booking listing, a journey search, a
-- passenger publication (new identifier) and a booking creation (new identifier), all with the API
-- key. Counts the answers by status and prints them at the end.
-- Settings come from the environment: LOAD_KEY, LOAD_OPERATOR, LOAD_PASSENGER, LOAD_DRIVER, LOAD_BOOKING.

local key = os.getenv("LOAD_KEY")
local operator = os.getenv("LOAD_OPERATOR")
local passenger = os.getenv("LOAD_PASSENGER")
local driver = os.getenv("LOAD_DRIVER")
local booking = os.getenv("LOAD_BOOKING")
local threads = {}

function setup(thread)
  thread:set("id", #threads + 1)
  table.insert(threads, thread)
end

function init(args)
  math.randomseed(os.time() * 1000 + id)
  counter = 0
  statuses = {}
end

local function uuid()
  local t = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx"
  return (string.gsub(t, "[xy]", function(c)
    local v = (c == "x") and math.random(0, 15) or math.random(8, 11)
    return string.format("%x", v)
  end))
end

local headers = { ["Authorization"] = "Bearer " .. key, ["Content-Type"] = "application/json" }

function request()
  counter = counter + 1
  local kind = counter % 5
  if kind == 0 then
    return wrk.format("GET", "/bookings/" .. booking .. "?operator=" .. operator, headers)
  elseif kind == 1 then
    return wrk.format("GET", "/bookings?operator=" .. operator .. "&filterType=driver&status=WAITING_CONFIRMATION&Id=" .. uuid(), headers)
  elseif kind == 2 then
    return wrk.format("GET", "/driver_journeys?operator=" .. operator ..
      "&departureLat=48.85&departureLng=2.35&departureDate=1700000000", headers)
  elseif kind == 3 then
    return wrk.format("POST", "/passenger", headers,
      '{"user":{"id":"' .. uuid() .. '","operator":"' .. operator .. '","alias":"load"}}')
  else
    return wrk.format("POST", "/bookings", headers,
      '{"id":"' .. uuid() .. '","passengerId":"' .. passenger .. '","driverId":"' .. driver ..
      '","status":"WAITING_CONFIRMATION","operator":"' .. operator ..
      '","departure_address_lat":48.85,"departure_address_long":2.35,"destination_address_lat":48.9,' ..
      '"destination_address_long":2.4,"pickup_date":1700000000,"departure_address":"a","destination_address":"b"}')
  end
end

function response(status, headers, body)
  statuses[status] = (statuses[status] or 0) + 1
end

function done(summary, latency, requests)
  local total = {}
  for _, thread in ipairs(threads) do
    for status, n in pairs(thread:get("statuses")) do total[status] = (total[status] or 0) + n end
  end
  local line = "statuses:"
  for status, n in pairs(total) do line = line .. " " .. status .. "=" .. n end
  io.write(line .. "\n")
  io.write(string.format("latency ms p50 %.2f p99 %.2f max %.2f\n", latency:percentile(50) / 1000,
    latency:percentile(99) / 1000, latency.max / 1000))
end
