-- The drivers change log keeps one entry per driver: an entry makes the older entries of the same
-- driver redundant, so they are deleted as it is written. A reader that has not seen an older entry
-- sees the new one, which names the same driver and belongs to a transaction at or past the
-- reader's horizon; a reader whose snapshot still holds the older entry reads it as before. A driver
-- published again and again therefore keeps one row in the log, however often it changes.
CREATE INDEX IF NOT EXISTS drivers_changes_driver ON kindrel.drivers_changes (driver_id);

-- Entries already logged twice are compacted the same way.
DELETE FROM kindrel.drivers_changes c USING kindrel.drivers_changes newer
  WHERE newer.driver_id = c.driver_id AND newer.change_id > c.change_id;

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
