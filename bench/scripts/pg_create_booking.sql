-- One booking creation: in one transaction, the insert, then the passenger and the driver read and
-- kept from deletion.
\set p random(1, :passengers)
\set d random(1, :drivers)
BEGIN;
INSERT INTO kindrel.bookings (booking_id , passenger_id , driver_id , operator, booking_status,departure_address,destination_address,pickup_date,duration,distance) VALUES (gen_random_uuid()::text, '00000000-0000-4000-9000-' || lpad(:p, 12, '0'), '00000000-0000-4000-8000-' || lpad(:d, 12, '0'), 'operator.example', 'WAITING_DRIVER_CONFIRMATION', '{"type":"Feature","geometry":{"type":"Point","coordinates":[45.52,4.81]},"properties":{"name":"1 place de la Gare"}}', '{"type":"Feature","geometry":{"type":"Point","coordinates":[45.76,4.84]},"properties":{"name":"2 rue de la Republique"}}', 1704101400, 600, 27.0);
SELECT alias, last_name, first_name, grade, picture, verified_identity, operator, preferences, passenger_id FROM kindrel.passengers WHERE passenger_id = '00000000-0000-4000-9000-' || lpad(:p, 12, '0') FOR KEY SHARE;
SELECT driver_departure_route, driver_radius, last_name, first_name, grade, alias, picture, verified_identity, preferences, availabilities_type, availabilities, operator , driver_id , car FROM kindrel.drivers WHERE driver_id = '00000000-0000-4000-8000-' || lpad(:d, 12, '0') FOR KEY SHARE;
COMMIT;
