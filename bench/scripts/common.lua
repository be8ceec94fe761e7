-- Shared by every wrk script of bench/run: the operator's key and name come from the environment,
-- and the summary is printed as one line in the form the load client prints.
bench_bookings = tonumber(os.getenv("BENCH_BOOKINGS"))
bench_passengers = tonumber(os.getenv("BENCH_PASSENGERS"))
bench_drivers = tonumber(os.getenv("BENCH_DRIVERS"))
bench_operator = os.getenv("BENCH_OPERATOR")
wrk.headers["Authorization"] = "Bearer " .. os.getenv("BENCH_KEY")

local seeds = 0
function init(args)
  seeds = seeds + 1
  math.randomseed(os.time() * 1000 + seeds + math.floor(os.clock() * 1e6))
end

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("rps=%.1f p50_ms=%.3f p99_ms=%.3f calls=%d errors=%d\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(50) / 1000, latency:percentile(99) / 1000,
    summary.requests, e.connect + e.read + e.write + e.status + e.timeout))
end
