-- GET of a path that no route serves: the door's own cost (reading, routing, the 404 answer, the
-- access line), with no database and no handler.
function request()
  return wrk.format("GET", "/no-such-path")
end
