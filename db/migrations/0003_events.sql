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
