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

-- Old entries are pruned; the newest transaction whose entries were pruned is kept here, so that
-- a reader whose horizon is not past it knows that it may have missed some and reloads.
CREATE TABLE IF NOT EXISTS kindrel.drivers_changes_pruned (
  single    boolean PRIMARY KEY DEFAULT true CHECK (single),
  up_to     xid8 NOT NULL
);
INSERT INTO kindrel.drivers_changes_pruned (up_to) VALUES ('0') ON CONFLICT DO NOTHING;

CREATE OR REPLACE FUNCTION kindrel.drivers_log_changes() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP = 'INSERT' THEN
    INSERT INTO kindrel.drivers_changes (driver_id) SELECT driver_id::text FROM inserted_rows;
  ELSIF TG_OP = 'UPDATE' THEN
    INSERT INTO kindrel.drivers_changes (driver_id)
      SELECT driver_id::text FROM deleted_rows UNION SELECT driver_id::text FROM inserted_rows;
  ELSIF TG_OP = 'DELETE' THEN
    INSERT INTO kindrel.drivers_changes (driver_id) SELECT driver_id::text FROM deleted_rows;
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
