-- The benchmark's data set, made with generate_series (psql variables :drivers, :passengers, :bookings).
-- Driver, passenger and booking number i have the IDs
--   00000000-0000-4000-8000-<i in 12 digits>, ...-9000-..., ...-a000-...
-- so the load clients and the pgbench scripts can name any of them without a list.
-- Drivers: departure points spread over a region of about 110 km by 115 km, radii 5 to 50 km; even
-- ones have two weekly slots, odd ones two dated slots in the first two weeks of 2024.
-- Passenger 0 owns bookings 1..100 (all CONFIRMED), the listing's user; booking i > 100 belongs to
-- passenger 1 + i % passengers and driver 1 + i % drivers.
\set ON_ERROR_STOP 1
TRUNCATE kindrel.drivers, kindrel.passengers, kindrel.bookings;

INSERT INTO kindrel.drivers (driver_id, driver_departure_route, driver_radius, last_name, first_name, grade, alias,
  picture, verified_identity, preferences, availabilities_type, availabilities, operator, car)
SELECT '00000000-0000-4000-8000-' || lpad(i::text, 12, '0'),
  jsonb_build_object('type', 'Feature',
    'geometry', jsonb_build_object('type', 'Point', 'coordinates', jsonb_build_array(45 + random(), 4 + 1.5 * random())),
    'properties', jsonb_build_object('name', i || ' rue de la Gare')),
  5 + i % 46, 'Last' || i, 'First' || i, i % 6, 'driver' || i, 'https://pictures.example/' || i, i % 3 = 0,
  '{"smoking":true,"music":true,"luggage_size":2}'::jsonb,
  CASE WHEN i % 2 = 0 THEN 'REGULAR' ELSE 'PUNCTUAL' END,
  CASE WHEN i % 2 = 0 THEN jsonb_build_array(
      jsonb_build_object('dayOfWeek', (ARRAY['MON','TUE','WED','THU','FRI','SAT','SUN'])[1 + i % 7],
                         'startTime', (1 + i % 11) || ':00 AM', 'endTime', (1 + i % 11) || ':30 PM'),
      jsonb_build_object('dayOfWeek', (ARRAY['Mon','Tue','Wed','Thu','Fri','Sat','Sun'])[1 + (i / 7) % 7],
                         'startTime', '7:00 AM', 'endTime', '11:00 AM'))
  ELSE jsonb_build_array(
      jsonb_build_object('date', 1704067200 + (i % 14) * 86400 + 43200, 'startTime', '8:00 AM', 'endTime', '6:00 PM'),
      jsonb_build_object('date', 1704067200 + ((i + 3) % 14) * 86400, 'startTime', '9:00 AM', 'endTime', '9:45 AM'))
  END,
  'operator.example', '{"model":"Zoe","brand":"Renault"}'::jsonb
FROM generate_series(1, :drivers) AS i;

INSERT INTO kindrel.passengers (passenger_id, alias, last_name, first_name, grade, picture, verified_identity,
  operator, preferences)
SELECT '00000000-0000-4000-9000-' || lpad(i::text, 12, '0'), 'passenger' || i, 'Last' || i, 'First' || i, i % 6,
  'https://pictures.example/p' || i, i % 2 = 0, 'operator.example',
  '{"music":true,"is_talker":true,"luggage_size":1}'::jsonb
FROM generate_series(0, :passengers) AS i;

INSERT INTO kindrel.bookings (booking_id, passenger_id, driver_id, operator, booking_status, departure_address,
  destination_address, pickup_date, duration, distance)
SELECT '00000000-0000-4000-a000-' || lpad(i::text, 12, '0'),
  '00000000-0000-4000-9000-' || lpad((CASE WHEN i <= 100 THEN 0 ELSE 1 + i % :passengers END)::text, 12, '0'),
  '00000000-0000-4000-8000-' || lpad((1 + i % :drivers)::text, 12, '0'),
  'operator.example',
  CASE WHEN i <= 100 THEN 'CONFIRMED' ELSE 'WAITING_DRIVER_CONFIRMATION' END,
  jsonb_build_object('type', 'Feature',
    'geometry', jsonb_build_object('type', 'Point', 'coordinates', jsonb_build_array(45 + random(), 4 + 1.5 * random())),
    'properties', jsonb_build_object('name', i || ' place de la Gare')),
  jsonb_build_object('type', 'Feature',
    'geometry', jsonb_build_object('type', 'Point', 'coordinates', jsonb_build_array(45 + random(), 4 + 1.5 * random())),
    'properties', jsonb_build_object('name', i || ' rue de la Republique')),
  1704101400 + i * 60, 600 + i % 3600, 5 + (i % 500) / 10.0
FROM generate_series(1, :bookings) AS i;

VACUUM ANALYZE kindrel.drivers, kindrel.passengers, kindrel.bookings;
