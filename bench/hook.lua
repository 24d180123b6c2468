-- wrk script: POST /hook with the same event on every request (after the first, nothing changes).
-- Argument after "--": TOKEN. No request() function, so wrk builds the request once and sends the
-- same bytes every time.
function init(args)
  wrk.method = "POST"
  wrk.path = "/hook"
  wrk.headers["Content-Type"] = "application/json"
  if args[1] and args[1] ~= "" then
    wrk.headers["Authorization"] = "Bearer " .. args[1]
  end
  wrk.body = '{"source":"bench","event":"state_change","state":"WORKING","session":"bench-1"}'
end
