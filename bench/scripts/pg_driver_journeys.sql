-- The search's one statement: every driver, every column. pgbench throws the rows away, so this is
-- the cost of running it and shipping the rows.
SELECT driver_id, driver_departure_route, driver_radius, last_name, first_name, grade, alias, picture, verified_identity, preferences, availabilities_type, availabilities, operator, car FROM kindrel.drivers;
