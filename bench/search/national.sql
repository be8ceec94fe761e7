-- A national data set of drivers (psql variables :drivers, and :window, the minutes of each slot):
-- departure points over a country about 900 km by 950 km, three in four of them around eight cities
-- of different sizes, radii of 5 to 30 km; half with two weekly slots, half with two dated slots in
-- the eight weeks from 1 January 2024. The slots are :window minutes long, so that the bench can
-- keep a search at some tens of drivers whatever the size of the table. Driver number i has the ID
-- 00000000-0000-4000-8000-<i in 12 digits>. The table national_searches gets 2,000 departures drawn
-- from the same spread (point and instant), for the load scripts.
\set ON_ERROR_STOP 1
SET client_min_messages = warning;
SELECT setseed(0.42);
TRUNCATE kindrel.drivers;

CREATE TEMP TABLE cities (n int, lat float8, lon float8, weight float8);
INSERT INTO cities VALUES (1, 48.86, 2.35, 0.30), (2, 45.76, 4.84, 0.14), (3, 43.30, 5.37, 0.12),
  (4, 43.60, 1.44, 0.10), (5, 50.63, 3.06, 0.10), (6, 44.84, -0.58, 0.09), (7, 47.22, -1.55, 0.09),
  (8, 48.57, 7.55, 0.06);
CREATE TEMP TABLE city_bounds AS
  SELECT n, lat, lon, sum(weight) OVER (ORDER BY n) - weight AS low, sum(weight) OVER (ORDER BY n) AS high FROM cities;

-- A point: near a city chosen by weight (normal spread of about 35 km), or anywhere in the country.
CREATE TEMP TABLE points AS
SELECT i, CASE WHEN near THEN c.lat + 0.32 * g1 ELSE 43.0 + 8.5 * u1 END AS lat,
          CASE WHEN near THEN c.lon + 0.45 * g2 ELSE -4.5 + 12.5 * u2 END AS lon
FROM (SELECT i, random() < 0.75 AS near, random() AS pick, random() AS u1, random() AS u2,
             sqrt(-2 * ln(1 - random())) * cos(2 * pi() * random()) AS g1,
             sqrt(-2 * ln(1 - random())) * cos(2 * pi() * random()) AS g2
      FROM generate_series(1, :drivers + 2000) AS i) r
JOIN city_bounds c ON r.pick >= c.low AND r.pick < c.high;

INSERT INTO kindrel.drivers (driver_id, driver_departure_route, driver_radius, last_name, first_name, grade, alias,
  picture, verified_identity, preferences, availabilities_type, availabilities, operator, car)
SELECT '00000000-0000-4000-8000-' || lpad(i::text, 12, '0'),
  jsonb_build_object('type', 'Feature',
    'geometry', jsonb_build_object('type', 'Point', 'coordinates', jsonb_build_array(round(lat::numeric, 6), round(lon::numeric, 6))),
    'properties', jsonb_build_object('name', i || ' rue de la Gare')),
  5 + (random() * 25)::int, 'Last' || i, 'First' || i, i % 6, 'driver' || i, 'https://pictures.example/' || i,
  i % 3 = 0, '{"smoking":true,"music":true,"luggage_size":2}'::jsonb,
  CASE WHEN i % 2 = 0 THEN 'REGULAR' ELSE 'PUNCTUAL' END,
  (SELECT jsonb_agg(CASE WHEN i % 2 = 0
      THEN jsonb_build_object('dayOfWeek', (ARRAY['MON','Tue','wed','THU','Fri','SAT','sun'])[1 + floor(random() * 7)::int],
                              'startTime', to_char(time '00:00' + s.start * interval '1 minute', 'FMHH12:MI AM'),
                              'endTime', to_char(time '00:00' + least(s.start + :window, 1439) * interval '1 minute', 'FMHH12:MI AM'))
      ELSE jsonb_build_object('date', 1704067200 + (random() * 55)::int * 86400 + (random() * 86399)::int,
                              'startTime', to_char(time '00:00' + s.start * interval '1 minute', 'FMHH12:MI AM'),
                              'endTime', to_char(time '00:00' + least(s.start + :window, 1439) * interval '1 minute', 'FMHH12:MI AM'))
      END)
   FROM (SELECT 300 + (random() * 900)::int + i * 0 AS start FROM generate_series(1, 2)) s),
  'operator.example', '{"model":"Zoe","brand":"Renault"}'::jsonb
FROM points WHERE i <= :drivers;

DROP TABLE IF EXISTS national_searches;
CREATE TABLE national_searches AS
SELECT i - :drivers AS n, round(lat::numeric, 5) AS lat, round(lon::numeric, 5) AS lon,
  1704067200 + (random() * 55)::int * 86400 + (360 + (random() * 840)::int) * 60 AS departure
FROM points WHERE i > :drivers;

VACUUM ANALYZE kindrel.drivers;
