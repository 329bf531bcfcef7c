-- wrk script for the load benchmark: POSTs the bytes of $BENCH_BODY as a
-- url-encoded form, with "Connection: close" when $BENCH_CLOSE is 1, and
-- prints one machine-readable line at the end:
--   RESULT <requests/s> <p99 latency in us> <socket errors> <non-2xx answers>
--          <requests>
local file = assert(io.open(os.getenv("BENCH_BODY"), "rb"))
wrk.method = "POST"
wrk.body = file:read("*a")
file:close()
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
if os.getenv("BENCH_CLOSE") == "1" then
  wrk.headers["Connection"] = "close"
end

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("RESULT %.1f %d %d %d %d\n",
                         summary.requests / (summary.duration / 1e6),
                         latency:percentile(99),
                         e.connect + e.read + e.write + e.timeout,
                         e.status,
                         summary.requests))
end
