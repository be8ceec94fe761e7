-- A listing read for an operator keeps the bookings whose passenger or driver is one of that
-- operator's: its users are found through these indexes instead of by reading every passenger and
-- driver of the tables for each listing.
CREATE INDEX IF NOT EXISTS passengers_operator ON kindrel.passengers (operator);
CREATE INDEX IF NOT EXISTS drivers_operator ON kindrel.drivers (operator);
