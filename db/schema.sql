-- The tables of the service, created in one go on a fresh database. The program never creates or
-- alters them. IDs are text here; uuid columns work as well, and json columns in place of jsonb.
-- An existing database is brought to this same layout by scripts/migrate, which applies the files
-- of db/migrations; the versions recorded at the end say that every one of them is in.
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
-- A listing read for an operator finds that operator's passengers and drivers through these.
CREATE INDEX IF NOT EXISTS passengers_operator ON kindrel.passengers (operator);
CREATE INDEX IF NOT EXISTS drivers_operator ON kindrel.drivers (operator);

-- A log of the drivers that changed, kept by the database itself, so that a service process can
-- keep its search index of the drivers exact whoever writes the table (another instance, psql,
-- COPY). Each entry names a driver whose row was inserted, updated or deleted; an entry without
-- driver marks a TRUNCATE. xact is the writing transaction: a reader that took the oldest running
-- transaction of its snapshot as horizon finds every entry it has not seen yet among those with
-- xact at or after that horizon, even entries of a transaction that committed after later ones.
CREATE TABLE IF NOT EXISTS kindrel.drivers_changes (
  change_id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  driver_id text,
  xact      xid8 NOT NULL DEFAULT pg_current_xact_id(),
  logged_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX IF NOT EXISTS drivers_changes_xact ON kindrel.drivers_changes (xact);
CREATE INDEX IF NOT EXISTS drivers_changes_driver ON kindrel.drivers_changes (driver_id);

-- Old entries are pruned; the newest transaction whose entries were pruned is kept here, so that
-- a reader whose horizon is not past it knows that it may have missed some and reloads.
CREATE TABLE IF NOT EXISTS kindrel.drivers_changes_pruned (
  single    boolean PRIMARY KEY DEFAULT true CHECK (single),
  up_to     xid8 NOT NULL
);
INSERT INTO kindrel.drivers_changes_pruned (up_to) VALUES ('0') ON CONFLICT DO NOTHING;

-- One entry per driver: an entry deletes the older entries of the same driver as it is written (a
-- reader that has not seen them sees it, which names the same driver at or past its horizon).
-- It runs with its owner's rights: a service role that may insert and update drivers but not delete
-- from the log still publishes, and the older entries still go.
CREATE OR REPLACE FUNCTION kindrel.drivers_log_changes() RETURNS trigger LANGUAGE plpgsql
  SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF TG_OP = 'INSERT' THEN
    WITH logged AS (
      INSERT INTO kindrel.drivers_changes (driver_id) SELECT DISTINCT driver_id::text FROM inserted_rows
        RETURNING change_id, driver_id)
    DELETE FROM kindrel.drivers_changes c USING logged
      WHERE c.driver_id = logged.driver_id AND c.change_id < logged.change_id;
  ELSIF TG_OP = 'UPDATE' THEN
    WITH logged AS (
      INSERT INTO kindrel.drivers_changes (driver_id)
        SELECT driver_id::text FROM deleted_rows UNION SELECT driver_id::text FROM inserted_rows
        RETURNING change_id, driver_id)
    DELETE FROM kindrel.drivers_changes c USING logged
      WHERE c.driver_id = logged.driver_id AND c.change_id < logged.change_id;
  ELSIF TG_OP = 'DELETE' THEN
    WITH logged AS (
      INSERT INTO kindrel.drivers_changes (driver_id) SELECT DISTINCT driver_id::text FROM deleted_rows
        RETURNING change_id, driver_id)
    DELETE FROM kindrel.drivers_changes c USING logged
      WHERE c.driver_id = logged.driver_id AND c.change_id < logged.change_id;
  ELSE
    INSERT INTO kindrel.drivers_changes (driver_id) VALUES (NULL);
  END IF;
  RETURN NULL;
END
$$;

-- One entry per row, written once per statement (a COPY of many rows runs one insert here).
CREATE OR REPLACE TRIGGER drivers_log_inserts AFTER INSERT ON kindrel.drivers
  REFERENCING NEW TABLE AS inserted_rows FOR EACH STATEMENT EXECUTE FUNCTION kindrel.drivers_log_changes();
CREATE OR REPLACE TRIGGER drivers_log_updates AFTER UPDATE ON kindrel.drivers
  REFERENCING OLD TABLE AS deleted_rows NEW TABLE AS inserted_rows
  FOR EACH STATEMENT EXECUTE FUNCTION kindrel.drivers_log_changes();
CREATE OR REPLACE TRIGGER drivers_log_deletes AFTER DELETE ON kindrel.drivers
  REFERENCING OLD TABLE AS deleted_rows FOR EACH STATEMENT EXECUTE FUNCTION kindrel.drivers_log_changes();
CREATE OR REPLACE TRIGGER drivers_log_truncates AFTER TRUNCATE ON kindrel.drivers
  FOR EACH STATEMENT EXECUTE FUNCTION kindrel.drivers_log_changes();

-- Events for the operators that a change concerns, written in the transaction of the change (a
-- booking's creation, a new status, a relayed message), so that none is written for a change that
-- rolled back and none is lost when a receiver or a service process is down. Each recipient has its
-- own increasing event IDs: the counter row is taken in the writing transaction and held until it
-- commits, so a recipient's events become visible in the order of their IDs and a reader that asks
-- for the events after the last one it saw misses none. The payload is the JSON text exactly as
-- delivered. A recipient with a webhook has its events delivered by a service process, which claims
-- them for a while (claimed_by, claimed_until) so that two processes never send one at once.
CREATE TABLE IF NOT EXISTS kindrel.event_counters (
  recipient text PRIMARY KEY,
  last_id   bigint NOT NULL
);

CREATE TABLE IF NOT EXISTS kindrel.events (
  recipient        text NOT NULL,
  event_id         bigint NOT NULL,
  kind             text NOT NULL,
  booking_id       text,
  created_at       timestamptz NOT NULL DEFAULT now(),
  payload          text NOT NULL,
  attempts         integer NOT NULL DEFAULT 0,
  next_attempt_at  timestamptz NOT NULL DEFAULT now(),
  claimed_by       text,
  claimed_until    timestamptz,
  delivered_at     timestamptz,
  undeliverable_at timestamptz,
  PRIMARY KEY (recipient, event_id)
);
-- The events still to deliver, by when they are due; and, for order per booking, a recipient's
-- events of one booking.
CREATE INDEX IF NOT EXISTS events_pending ON kindrel.events (next_attempt_at)
  WHERE delivered_at IS NULL AND undeliverable_at IS NULL;
CREATE INDEX IF NOT EXISTS events_booking ON kindrel.events (recipient, booking_id, event_id)
  WHERE delivered_at IS NULL AND undeliverable_at IS NULL;

CREATE TABLE IF NOT EXISTS kindrel.schema_migrations (
  version    integer PRIMARY KEY,
  name       text NOT NULL,
  applied_at timestamptz NOT NULL DEFAULT now()
);
INSERT INTO kindrel.schema_migrations (version, name) VALUES (1, '0001_tables'), (2, '0002_driver_changes'),
  (3, '0003_events'),
  (4, '0004_driver_changes_compacted'), (5, '0005_users_by_operator')
  ON CONFLICT DO NOTHING;
