-- The three tables of the service and the listings' indexes, as the first layout had them.
CREATE SCHEMA IF NOT EXISTS kindrel;

CREATE TABLE IF NOT EXISTS kindrel.drivers (
  driver_id              text PRIMARY KEY,
  driver_departure_route jsonb NOT NULL,
  driver_radius          integer NOT NULL,
  last_name              text NOT NULL,
  first_name             text NOT NULL,
  grade                  bigint NOT NULL,
  alias                  text NOT NULL,
  picture                text NOT NULL,
  verified_identity      boolean NOT NULL,
  preferences            jsonb NOT NULL,
  availabilities_type    text NOT NULL,
  availabilities         jsonb NOT NULL,
  operator               text NOT NULL,
  car                    jsonb NOT NULL
);

CREATE TABLE IF NOT EXISTS kindrel.passengers (
  passenger_id      text PRIMARY KEY,
  alias             text NOT NULL,
  last_name         text NOT NULL,
  first_name        text NOT NULL,
  grade             bigint NOT NULL,
  picture           text NOT NULL,
  verified_identity boolean NOT NULL,
  operator          text NOT NULL,
  preferences       jsonb NOT NULL
);

CREATE TABLE IF NOT EXISTS kindrel.bookings (
  booking_id          text PRIMARY KEY,
  passenger_id        text NOT NULL,
  driver_id           text NOT NULL,
  operator            text NOT NULL,
  booking_status      text NOT NULL,
  departure_address   jsonb NOT NULL,
  destination_address jsonb NOT NULL,
  pickup_date         bigint NOT NULL,
  duration            bigint NOT NULL,
  distance            double precision NOT NULL
);

-- Listings look bookings up by user and status.
CREATE INDEX IF NOT EXISTS bookings_driver_status ON kindrel.bookings (driver_id, booking_status);
CREATE INDEX IF NOT EXISTS bookings_passenger_status ON kindrel.bookings (passenger_id, booking_status);
