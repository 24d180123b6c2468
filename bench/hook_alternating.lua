-- wrk script: POST /hook alternating between two states on each connection, so nearly every
-- request changes the business state and queues a scene. Argument after "--": TOKEN.
local bodies = {
  '{"source":"bench","event":"state_change","state":"WORKING","session":"bench-1"}',
  '{"source":"bench","event":"state_change","state":"WAITING","session":"bench-1"}',
}
local headers = { ["Content-Type"] = "application/json" }
local turn = 0

function init(args)
  if args[1] and args[1] ~= "" then
    headers["Authorization"] = "Bearer " .. args[1]
  end
end

function request()
  turn = 1 - turn
  return wrk.format("POST", "/hook", headers, bodies[turn + 1])
end
