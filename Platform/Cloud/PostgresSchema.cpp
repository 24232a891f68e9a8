/*
 * Holds the SQL that builds the larkspan schema step by step, and two statements that clients run
 * against it directly. In the schema, a write goes through a function that takes its caller from
 * the login, locks the zone owner's writers, stores the record, numbers the change in the logs,
 * refreshes the participants' views and notifies subscribers. Reads compare a token's number with
 * those logs. The zone read statement enters no such function for its rows and relies on row-level
 * security, which the check statement tests. The scripts expect the schema, the role
 * larkspan_users and a search path placing unqualified names in larkspan.
 */
#include "Platform/Cloud/PostgresSchema.h"

namespace plat {

namespace {

// Version 1. Conventions of the functions:
// - scope 0 is the private database, 1 the shared one; "_current_user" is
//   the owner name of the caller's own zones;
// - results are codes of the cloud layer (0 ok, 10 permission failure,
//   11 unknown item, 12 invalid arguments, 14 server record changed,
//   21 change token expired, 26 zone not found, 27 limit exceeded,
//   28 user deleted zone, 30 already shared);
// - every function that writes first locks the one row of `writer`, so
//   writers run one after another and commit in the order of the sequence
//   numbers they drew: a reader's snapshot holds every change up to the
//   newest number it sees, and a token names that number;
// - permissions: 2 read-only, 3 read-write; statuses: 1 pending,
//   2 accepted, 3 removed; roles: 1 owner, 3 invited user.
const char* const kVersion1 = R"sql(
CREATE TABLE writer (id integer PRIMARY KEY CHECK (id = 1));
INSERT INTO writer VALUES (1);
CREATE SEQUENCE change_seq;
CREATE SEQUENCE tag_seq;

CREATE TABLE limits (
  id integer PRIMARY KEY CHECK (id = 1),
  max_records_per_modify integer NOT NULL, max_request_bytes bigint NOT NULL,
  max_asset_bytes bigint NOT NULL, max_fetch_records integer NOT NULL,
  max_fetch_bytes bigint NOT NULL);
INSERT INTO limits VALUES (1, 400, 536870912, 262144000, 400, 67108864);

CREATE TABLE users (
  name text PRIMARY KEY, private_incarnation text NOT NULL, shared_incarnation text NOT NULL);

CREATE TABLE zones (
  owner text NOT NULL, name text NOT NULL, incarnation text NOT NULL,
  user_deleted boolean NOT NULL DEFAULT false, floor bigint NOT NULL DEFAULT 0,
  PRIMARY KEY (owner, name));

CREATE TABLE records (
  owner text NOT NULL, zone text NOT NULL, name text NOT NULL, type text NOT NULL,
  change_tag text NOT NULL, created double precision NOT NULL,
  modified double precision NOT NULL, modified_by text NOT NULL, fields bytea NOT NULL,
  asset_keys text[] NOT NULL, asset_data bytea[] NOT NULL, asset_bytes bigint NOT NULL,
  share_name text,
  PRIMARY KEY (owner, zone, name));

CREATE TABLE shares (
  owner text NOT NULL, zone text NOT NULL, name text NOT NULL, root_name text NOT NULL,
  title text NOT NULL, share_type text NOT NULL, url text NOT NULL UNIQUE,
  PRIMARY KEY (owner, zone, name),
  FOREIGN KEY (owner, zone, name) REFERENCES records ON DELETE CASCADE);

CREATE TABLE participants (
  owner text NOT NULL, zone text NOT NULL, share_name text NOT NULL, user_name text NOT NULL,
  role integer NOT NULL, permission integer NOT NULL, status integer NOT NULL,
  position bigint NOT NULL,
  PRIMARY KEY (owner, zone, share_name, user_name),
  FOREIGN KEY (owner, zone, share_name) REFERENCES shares ON DELETE CASCADE);

-- What each participant sees of a zone now (records of accepted shares).
CREATE TABLE visible (
  owner text NOT NULL, zone text NOT NULL, viewer text NOT NULL, name text NOT NULL,
  permission integer NOT NULL, type text NOT NULL,
  PRIMARY KEY (owner, zone, viewer, name));
CREATE INDEX visible_viewer ON visible (viewer, owner, zone);

-- The latest change of each record: the owner's log and each participant's.
CREATE TABLE zone_log (
  owner text NOT NULL, zone text NOT NULL, name text NOT NULL, seq bigint NOT NULL,
  kind text NOT NULL, type text NOT NULL, PRIMARY KEY (owner, zone, name));
CREATE INDEX zone_log_seq ON zone_log (owner, zone, seq);
CREATE TABLE view_log (
  owner text NOT NULL, zone text NOT NULL, viewer text NOT NULL, name text NOT NULL,
  seq bigint NOT NULL, kind text NOT NULL, type text NOT NULL,
  PRIMARY KEY (owner, zone, viewer, name));
CREATE INDEX view_log_seq ON view_log (owner, zone, viewer, seq);

-- The latest change of each zone in a user's private or shared database.
CREATE TABLE database_log (
  owner text NOT NULL, scope integer NOT NULL, zone_owner text NOT NULL, zone text NOT NULL,
  seq bigint NOT NULL, kind text NOT NULL, PRIMARY KEY (owner, scope, zone_owner, zone));
CREATE INDEX database_log_seq ON database_log (owner, scope, seq);

CREATE TABLE subscriptions (
  owner text NOT NULL, scope integer NOT NULL, id text NOT NULL, kind integer NOT NULL,
  zone text NOT NULL, PRIMARY KEY (owner, scope, id));

-- The shape in which records leave the database.
CREATE TYPE record_row AS (
  kind text, name text, type text, seq bigint, change_tag text, created double precision,
  modified double precision, modified_by text, fields bytea, asset_keys text[],
  asset_data bytea[], share_ref text, share text, total bigint, code integer);

-- Internal helpers: executable by the owner only.

CREATE FUNCTION valid_name(n text) RETURNS boolean LANGUAGE sql IMMUTABLE AS $$
  SELECT n IS NOT NULL AND n <> '' AND octet_length(n) <= 255 $$;

CREATE FUNCTION channel_of(p_user text) RETURNS text LANGUAGE sql IMMUTABLE AS $$
  SELECT 'larkspan_' || md5(p_user) $$;

CREATE FUNCTION lock_writes() RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  PERFORM 1 FROM writer WHERE id = 1 FOR UPDATE;
END $$;

CREATE FUNCTION next_seq() RETURNS bigint LANGUAGE sql AS $$ SELECT nextval('change_seq') $$;

CREATE FUNCTION next_tag() RETURNS bigint LANGUAGE sql AS $$ SELECT nextval('tag_seq') $$;

-- Pushes carry the subscription and the type only, never content.
CREATE FUNCTION notify_private(p_owner text, p_zone text) RETURNS void LANGUAGE plpgsql AS $$
DECLARE s record;
BEGIN
  FOR s IN SELECT sub.id, sub.kind FROM subscriptions sub
           WHERE sub.owner = p_owner AND sub.scope = 0 AND (sub.kind = 1 OR sub.zone = p_zone) LOOP
    PERFORM pg_notify(channel_of(p_owner),
      json_build_object('type', CASE WHEN s.kind = 1 THEN 4 ELSE 2 END, 'subscription', s.id)::text);
  END LOOP;
END $$;

CREATE FUNCTION notify_shared(p_viewer text) RETURNS void LANGUAGE plpgsql AS $$
DECLARE s record;
BEGIN
  FOR s IN SELECT sub.id FROM subscriptions sub WHERE sub.owner = p_viewer AND sub.scope = 1 LOOP
    PERFORM pg_notify(channel_of(p_viewer),
      json_build_object('type', 4, 'subscription', s.id)::text);
  END LOOP;
END $$;

-- A zone's entry is written once per transaction and kind: every change of
-- the transaction becomes visible at once, and rewriting one row for each
-- record of a large batch would make every rewrite slower than the last.
CREATE FUNCTION log_zone(p_owner text, p_zone text, p_kind text) RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO database_log VALUES (p_owner, 0, '_current_user', p_zone, next_seq(), p_kind)
    ON CONFLICT (owner, scope, zone_owner, zone)
    DO UPDATE SET seq = EXCLUDED.seq, kind = EXCLUDED.kind
    WHERE database_log.kind <> EXCLUDED.kind OR database_log.xmin <> pg_current_xact_id()::xid;
  PERFORM notify_private(p_owner, p_zone);
END $$;

CREATE FUNCTION log_record(p_owner text, p_zone text, p_name text, p_kind text, p_type text)
RETURNS void LANGUAGE sql AS $$
  INSERT INTO zone_log VALUES (p_owner, p_zone, p_name, next_seq(), p_kind, p_type)
    ON CONFLICT (owner, zone, name) DO UPDATE SET seq = EXCLUDED.seq, kind = EXCLUDED.kind,
    type = EXCLUDED.type $$;

-- Brings each participant's view of a zone up to date after a change of
-- the records `p_changed`: records that became visible or changed while
-- visible are logged as changed, records that left the view as deleted;
-- a participant whose view changed sees the zone changed (or deleted, when
-- nothing of it is left) in their shared database.
CREATE FUNCTION sync_views(p_owner text, p_zone text, p_changed text[]) RETURNS void
LANGUAGE plpgsql AS $$
DECLARE r record; v_affected text[] := '{}'; v_viewer text;
BEGIN
  -- A zone nobody was ever invited to has no views.
  IF NOT EXISTS (SELECT 1 FROM participants p WHERE p.owner = p_owner AND p.zone = p_zone)
     AND NOT EXISTS (SELECT 1 FROM visible v WHERE v.owner = p_owner AND v.zone = p_zone) THEN
    RETURN;
  END IF;
  FOR r IN
    WITH now_visible AS (
      SELECT p.user_name AS viewer, x.name, max(x.permission) AS permission, max(rec.type) AS type
      FROM participants p
      JOIN shares s ON s.owner = p.owner AND s.zone = p.zone AND s.name = p.share_name
      CROSS JOIN LATERAL (VALUES (s.name, 2), (s.root_name, p.permission)) AS x(name, permission)
      CROSS JOIN LATERAL (SELECT r2.type FROM records r2 WHERE r2.owner = p.owner
                          AND r2.zone = p.zone AND r2.name = x.name LIMIT 1) rec
      WHERE p.owner = p_owner AND p.zone = p_zone AND p.status = 2 AND p.role <> 1
      GROUP BY p.user_name, x.name),
    was_visible AS (
      SELECT v.viewer, v.name, v.type FROM visible v WHERE v.owner = p_owner AND v.zone = p_zone)
    SELECT coalesce(n.viewer, o.viewer) AS viewer, coalesce(n.name, o.name) AS name,
           n.viewer IS NOT NULL AS now_seen, o.viewer IS NOT NULL AS was_seen,
           n.permission, n.type AS new_type, o.type AS old_type
    FROM now_visible n FULL JOIN was_visible o ON n.viewer = o.viewer AND n.name = o.name
  LOOP
    IF r.now_seen THEN
      INSERT INTO visible VALUES (p_owner, p_zone, r.viewer, r.name, r.permission, r.new_type)
        ON CONFLICT (owner, zone, viewer, name)
        DO UPDATE SET permission = EXCLUDED.permission, type = EXCLUDED.type;
      IF NOT r.was_seen OR r.name = ANY (p_changed) THEN
        INSERT INTO view_log VALUES (p_owner, p_zone, r.viewer, r.name, next_seq(), 'changed', r.new_type)
          ON CONFLICT (owner, zone, viewer, name)
          DO UPDATE SET seq = EXCLUDED.seq, kind = EXCLUDED.kind, type = EXCLUDED.type;
        v_affected := v_affected || r.viewer;
      END IF;
    ELSE
      DELETE FROM visible v
        WHERE v.owner = p_owner AND v.zone = p_zone AND v.viewer = r.viewer AND v.name = r.name;
      INSERT INTO view_log VALUES (p_owner, p_zone, r.viewer, r.name, next_seq(), 'deleted', r.old_type)
        ON CONFLICT (owner, zone, viewer, name)
        DO UPDATE SET seq = EXCLUDED.seq, kind = EXCLUDED.kind, type = EXCLUDED.type;
      v_affected := v_affected || r.viewer;
    END IF;
  END LOOP;
  FOR v_viewer IN SELECT DISTINCT a FROM unnest(v_affected) a LOOP
    INSERT INTO database_log VALUES (v_viewer, 1, p_owner, p_zone, next_seq(),
      CASE WHEN EXISTS (SELECT 1 FROM visible v WHERE v.owner = p_owner AND v.zone = p_zone
                        AND v.viewer = v_viewer) THEN 'changed' ELSE 'deleted' END)
      ON CONFLICT (owner, scope, zone_owner, zone)
      DO UPDATE SET seq = EXCLUDED.seq, kind = EXCLUDED.kind
      WHERE database_log.kind <> EXCLUDED.kind OR database_log.xmin <> pg_current_xact_id()::xid;
    PERFORM notify_shared(v_viewer);
  END LOOP;
END $$;

-- Tells every participant who sees records of the zone that it is gone.
CREATE FUNCTION zone_gone_for_participants(p_owner text, p_zone text) RETURNS void
LANGUAGE plpgsql AS $$
DECLARE v_viewer text;
BEGIN
  FOR v_viewer IN SELECT DISTINCT v.viewer FROM visible v WHERE v.owner = p_owner AND v.zone = p_zone LOOP
    INSERT INTO database_log VALUES (v_viewer, 1, p_owner, p_zone, next_seq(), 'deleted')
      ON CONFLICT (owner, scope, zone_owner, zone)
      DO UPDATE SET seq = EXCLUDED.seq, kind = EXCLUDED.kind;
    PERFORM notify_shared(v_viewer);
  END LOOP;
  DELETE FROM visible v WHERE v.owner = p_owner AND v.zone = p_zone;
END $$;

CREATE FUNCTION clear_zone(p_owner text, p_zone text) RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  DELETE FROM records r WHERE r.owner = p_owner AND r.zone = p_zone;
  DELETE FROM zone_log l WHERE l.owner = p_owner AND l.zone = p_zone;
  DELETE FROM view_log l WHERE l.owner = p_owner AND l.zone = p_zone;
  DELETE FROM visible v WHERE v.owner = p_owner AND v.zone = p_zone;
END $$;

-- The zone a caller names in a scope: its owner, incarnation and floor, or
-- the error the caller gets. A participant reaches a zone of someone else
-- only while it sees records of it.
CREATE FUNCTION find_zone(p_scope integer, p_zone_owner text, p_zone text,
  OUT code integer, OUT z_owner text, OUT z_incarnation text, OUT z_floor bigint)
LANGUAGE plpgsql STABLE AS $$
DECLARE z zones%ROWTYPE; v_caller text := session_user;
BEGIN
  code := 0;
  IF NOT valid_name(p_zone) OR NOT valid_name(p_zone_owner) THEN
    code := 12; RETURN;
  END IF;
  IF p_scope = 0 THEN
    IF p_zone_owner <> '_current_user' AND p_zone_owner <> v_caller THEN
      code := 26; RETURN;
    END IF;
    z_owner := v_caller;
  ELSE
    IF p_zone_owner = '_current_user' OR p_zone_owner = v_caller THEN
      code := 26; RETURN;
    END IF;
    z_owner := p_zone_owner;
  END IF;
  SELECT * INTO z FROM zones zz WHERE zz.owner = z_owner AND zz.name = p_zone;
  IF NOT FOUND THEN
    code := 26; RETURN;
  END IF;
  IF z.user_deleted THEN
    code := CASE WHEN p_scope = 0 THEN 28 ELSE 26 END; RETURN;
  END IF;
  IF p_scope = 1 AND NOT EXISTS (SELECT 1 FROM visible v WHERE v.owner = z_owner
                                 AND v.zone = p_zone AND v.viewer = v_caller) THEN
    code := 26; RETURN;
  END IF;
  z_incarnation := z.incarnation;
  z_floor := z.floor;
END $$;

CREATE FUNCTION share_json(p_owner text, p_zone text, p_name text) RETURNS text
LANGUAGE sql STABLE AS $$
  SELECT json_build_object('root', s.root_name, 'title', s.title, 'type', s.share_type,
    'url', s.url, 'participants', coalesce((
      SELECT json_agg(json_build_object('user', p.user_name, 'role', p.role,
        'permission', p.permission, 'status', p.status) ORDER BY p.position)
      FROM participants p
      WHERE p.owner = s.owner AND p.zone = s.zone AND p.share_name = s.name), '[]'::json))::text
  FROM shares s WHERE s.owner = p_owner AND s.zone = p_zone AND s.name = p_name $$;

-- The functions clients call.

-- Signs the caller in: its user record name is its login.
CREATE FUNCTION hello() RETURNS text LANGUAGE plpgsql SECURITY DEFINER AS $$
BEGIN
  INSERT INTO users VALUES (session_user, gen_random_uuid()::text, gen_random_uuid()::text)
    ON CONFLICT DO NOTHING;
  RETURN session_user;
END $$;

CREATE FUNCTION create_zone(p_zone_owner text, p_zone text) RETURNS integer
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE v_caller text := session_user; z zones%ROWTYPE;
BEGIN
  PERFORM lock_writes();
  IF NOT valid_name(p_zone) OR p_zone_owner IS NULL
     OR (p_zone_owner <> '_current_user' AND p_zone_owner <> v_caller) THEN
    RETURN 12;
  END IF;
  SELECT * INTO z FROM zones zz WHERE zz.owner = v_caller AND zz.name = p_zone;
  IF FOUND AND NOT z.user_deleted THEN
    RETURN 0;
  END IF;
  -- A new zone, or one the user deleted made usable again: empty, under a
  -- new incarnation.
  PERFORM clear_zone(v_caller, p_zone);
  INSERT INTO zones (owner, name, incarnation) VALUES (v_caller, p_zone, gen_random_uuid()::text)
    ON CONFLICT (owner, name) DO UPDATE SET incarnation = EXCLUDED.incarnation,
    user_deleted = false, floor = 0;
  PERFORM log_zone(v_caller, p_zone, 'changed');
  RETURN 0;
END $$;

CREATE FUNCTION delete_zone(p_zone_owner text, p_zone text) RETURNS integer
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE v_caller text := session_user;
BEGIN
  PERFORM lock_writes();
  IF NOT valid_name(p_zone) OR p_zone_owner IS NULL
     OR (p_zone_owner <> '_current_user' AND p_zone_owner <> v_caller)
     OR NOT EXISTS (SELECT 1 FROM zones zz WHERE zz.owner = v_caller AND zz.name = p_zone) THEN
    RETURN 26;
  END IF;
  PERFORM zone_gone_for_participants(v_caller, p_zone);
  PERFORM clear_zone(v_caller, p_zone);
  DELETE FROM zones zz WHERE zz.owner = v_caller AND zz.name = p_zone;
  PERFORM log_zone(v_caller, p_zone, 'deleted');
  RETURN 0;
END $$;

CREATE FUNCTION save_subscription(p_scope integer, p_id text, p_kind integer,
  p_zone_owner text, p_zone text) RETURNS integer
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE v_caller text := session_user; f record;
BEGIN
  IF NOT valid_name(p_id) OR p_scope NOT IN (0, 1) OR p_kind NOT IN (0, 1) THEN
    RETURN 12;
  END IF;
  IF p_kind = 0 THEN
    SELECT * INTO f FROM find_zone(p_scope, p_zone_owner, p_zone);
    IF f.code <> 0 THEN
      RETURN f.code;
    END IF;
    IF p_scope <> 0 THEN
      RETURN 12;
    END IF;
  END IF;
  INSERT INTO subscriptions VALUES (v_caller, p_scope, p_id, p_kind,
    CASE WHEN p_kind = 0 THEN p_zone ELSE '' END)
    ON CONFLICT (owner, scope, id) DO UPDATE SET kind = EXCLUDED.kind, zone = EXCLUDED.zone;
  RETURN 0;
END $$;

CREATE FUNCTION delete_subscription(p_scope integer, p_id text) RETURNS integer
LANGUAGE plpgsql SECURITY DEFINER AS $$
BEGIN
  DELETE FROM subscriptions s WHERE s.owner = session_user AND s.scope = p_scope AND s.id = p_id;
  RETURN CASE WHEN FOUND THEN 0 ELSE 11 END;
END $$;

-- The zones of the caller's database changed since a token: rows of kind
-- changed, deleted or purged, then one row "end" with the incarnation (in
-- change_tag) and the final sequence; or one row "expired".
CREATE FUNCTION database_changes(p_scope integer, p_incarnation text, p_since bigint)
RETURNS SETOF record_row LANGUAGE plpgsql STABLE SECURITY DEFINER AS $$
DECLARE v_inc text;
BEGIN
  SELECT CASE WHEN p_scope = 0 THEN u.private_incarnation ELSE u.shared_incarnation END
    INTO v_inc FROM users u WHERE u.name = session_user;
  IF v_inc IS NULL OR (p_incarnation IS NOT NULL AND p_incarnation <> v_inc) THEN
    RETURN QUERY SELECT 'expired', NULL, NULL, NULL::bigint, NULL, NULL::float8, NULL::float8,
      NULL, NULL::bytea, NULL::text[], NULL::bytea[], NULL, NULL, NULL::bigint, 21;
    RETURN;
  END IF;
  RETURN QUERY SELECT d.kind, d.zone, d.zone_owner, d.seq, NULL, NULL::float8, NULL::float8,
      NULL, NULL::bytea, NULL::text[], NULL::bytea[], NULL, NULL, NULL::bigint, 0
    FROM database_log d
    WHERE d.owner = session_user AND d.scope = p_scope AND d.seq > coalesce(p_since, 0)
    ORDER BY d.seq;
  RETURN QUERY SELECT 'end', NULL, NULL, greatest(coalesce(p_since, 0), (
      SELECT max(d.seq) FROM database_log d WHERE d.owner = session_user AND d.scope = p_scope)),
      v_inc, NULL::float8, NULL::float8,
      NULL, NULL::bytea, NULL::text[], NULL::bytea[], NULL, NULL, NULL::bigint, 0;
END $$;

-- One batch of the changes of a zone since a token (none: from its start),
-- within the fetch limits: a row per record (kind changed with its content,
-- or deleted with its type; `total` counts every change after the token),
-- then a row "end" with the zone's incarnation (in change_tag) and the
-- current sequence; or one row "error" with the zone's error code.
CREATE FUNCTION zone_changes(p_scope integer, p_zone_owner text, p_zone text,
  p_incarnation text, p_since bigint)
RETURNS SETOF record_row LANGUAGE plpgsql STABLE SECURITY DEFINER AS $$
DECLARE f record; v_code integer; lim limits%ROWTYPE; v_caller text := session_user;
  v_since bigint := coalesce(p_since, 0);
BEGIN
  SELECT * INTO f FROM find_zone(p_scope, p_zone_owner, p_zone);
  v_code := f.code;
  IF v_code = 0 AND p_incarnation IS NOT NULL
     AND (p_incarnation <> f.z_incarnation OR v_since < f.z_floor) THEN
    v_code := 21;
  END IF;
  IF v_code <> 0 THEN
    RETURN QUERY SELECT 'error', NULL, NULL, NULL::bigint, NULL, NULL::float8, NULL::float8,
      NULL, NULL::bytea, NULL::text[], NULL::bytea[], NULL, NULL, NULL::bigint, v_code;
    RETURN;
  END IF;
  SELECT * INTO lim FROM limits WHERE id = 1;
  -- Only the first entries after the token are read: a batch never holds
  -- more than the record limit, and one entry more tells that more is
  -- coming. A changed entry's record exists (and, in a view, is visible):
  -- the logs change in the same transactions as what they log. Records are
  -- looked up one by one by their key (LIMIT 1 keeps the planner from
  -- turning the lookups into a scan of the whole zone).
  RETURN QUERY
    WITH entries AS (
      (SELECT l.name, l.kind, l.type, l.seq FROM zone_log l
       WHERE p_scope = 0 AND l.owner = f.z_owner AND l.zone = p_zone AND l.seq > v_since
       ORDER BY l.seq LIMIT lim.max_fetch_records + 1)
      UNION ALL
      (SELECT l.name, l.kind, l.type, l.seq FROM view_log l
       WHERE p_scope = 1 AND l.owner = f.z_owner AND l.zone = p_zone AND l.viewer = v_caller
         AND l.seq > v_since
       ORDER BY l.seq LIMIT lim.max_fetch_records + 1)),
    numbered AS (
      SELECT e.name, e.kind, coalesce(rec.type, e.type) AS type, e.seq, rec.change_tag,
             rec.created, rec.modified, rec.modified_by, rec.fields, rec.asset_keys,
             rec.asset_data, rec.share_name,
             row_number() OVER w AS n, sum(coalesce(rec.asset_bytes, 0)) OVER w AS running,
             count(*) OVER () AS total
      FROM entries e
      LEFT JOIN LATERAL (
        SELECT r.* FROM records r
        WHERE e.kind = 'changed' AND r.owner = f.z_owner AND r.zone = p_zone AND r.name = e.name
        LIMIT 1) rec ON true
      WINDOW w AS (ORDER BY e.seq))
    SELECT nb.kind, nb.name, nb.type, nb.seq, nb.change_tag, nb.created, nb.modified,
           nb.modified_by, nb.fields, nb.asset_keys, nb.asset_data, nb.share_name,
           CASE WHEN nb.type = 'cloud.share' AND nb.kind = 'changed'
                THEN share_json(f.z_owner, p_zone, nb.name) END,
           nb.total, 0
    FROM numbered nb
    WHERE nb.n = 1 OR (nb.n <= lim.max_fetch_records AND nb.running <= lim.max_fetch_bytes)
    ORDER BY nb.seq;
  -- The token's number: the newest change of the zone this snapshot holds,
  -- and never below the floor of compacted deletions.
  RETURN QUERY SELECT 'end', NULL, NULL, greatest(v_since, f.z_floor, CASE WHEN p_scope = 0
        THEN (SELECT max(l.seq) FROM zone_log l WHERE l.owner = f.z_owner AND l.zone = p_zone)
        ELSE (SELECT max(l.seq) FROM view_log l WHERE l.owner = f.z_owner AND l.zone = p_zone
              AND l.viewer = v_caller) END),
      f.z_incarnation, NULL::float8, NULL::float8,
      NULL, NULL::bytea, NULL::text[], NULL::bytea[], NULL, NULL, NULL::bigint, 0;
END $$;

-- One record as the caller sees it: a row "changed" (with its fields and,
-- when asked for, its assets) or a row "error" with the code.
CREATE FUNCTION fetch_record(p_scope integer, p_zone_owner text, p_zone text, p_name text,
  p_assets boolean)
RETURNS SETOF record_row LANGUAGE plpgsql STABLE SECURITY DEFINER AS $$
DECLARE f record; v_code integer; v_caller text := session_user;
BEGIN
  SELECT * INTO f FROM find_zone(p_scope, p_zone_owner, p_zone);
  v_code := f.code;
  IF v_code = 0 AND (NOT valid_name(p_name) OR NOT EXISTS (
      SELECT 1 FROM records rec WHERE rec.owner = f.z_owner AND rec.zone = p_zone
      AND rec.name = p_name AND (p_scope = 0 OR EXISTS (
        SELECT 1 FROM visible vis WHERE vis.owner = f.z_owner AND vis.zone = p_zone
        AND vis.viewer = v_caller AND vis.name = p_name)))) THEN
    v_code := 11;
  END IF;
  IF v_code <> 0 THEN
    RETURN QUERY SELECT 'error', NULL, NULL, NULL::bigint, NULL, NULL::float8, NULL::float8,
      NULL, NULL::bytea, NULL::text[], NULL::bytea[], NULL, NULL, NULL::bigint, v_code;
    RETURN;
  END IF;
  RETURN QUERY SELECT 'changed', rec.name, rec.type, NULL::bigint, rec.change_tag, rec.created,
      rec.modified, rec.modified_by, rec.fields,
      CASE WHEN p_assets THEN rec.asset_keys END, CASE WHEN p_assets THEN rec.asset_data END,
      rec.share_name,
      CASE WHEN rec.type = 'cloud.share' THEN share_json(f.z_owner, p_zone, rec.name) END,
      NULL::bigint, 0
    FROM records rec WHERE rec.owner = f.z_owner AND rec.zone = p_zone AND rec.name = p_name;
END $$;

-- Checked at the start of a modify: the number of records and the asset
-- bytes of the whole request.
CREATE FUNCTION begin_modify(p_records integer, p_bytes bigint) RETURNS integer
LANGUAGE sql STABLE SECURITY DEFINER AS $$
  SELECT CASE WHEN p_records > l.max_records_per_modify OR p_bytes > l.max_request_bytes
              THEN 27 ELSE 0 END FROM limits l WHERE l.id = 1 $$;

-- Saves one record if the server's version is the one the caller had
-- (`p_change_tag`, empty for a new record). A share record carries its data
-- as JSON (root, title, type, participants [{user, permission}]). Returns
-- the code and the new system fields.
CREATE FUNCTION save_record(p_scope integer, p_zone_owner text, p_zone text, p_name text,
  p_type text, p_change_tag text, p_fields bytea, p_asset_keys text[], p_asset_data bytea[],
  p_share text, OUT code integer, OUT change_tag text, OUT created double precision,
  OUT modified double precision, OUT share_ref text)
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE v_caller text := session_user; f record; v_perm integer; v_bytes bigint;
  ex records%ROWTYPE; v_exists boolean; v_is_share boolean := p_type = 'cloud.share';
  v_share jsonb; v_root records%ROWTYPE; v_now double precision;
  v_tag text; v_changed text[];
BEGIN
  PERFORM lock_writes();
  code := 0;
  IF NOT valid_name(p_name) OR NOT valid_name(p_type) OR v_is_share <> (p_share IS NOT NULL)
     OR p_fields IS NULL OR coalesce(cardinality(p_asset_keys), 0) <> coalesce(cardinality(p_asset_data), 0) THEN
    code := 12; RETURN;
  END IF;
  SELECT * INTO f FROM find_zone(p_scope, p_zone_owner, p_zone);
  IF f.code <> 0 THEN
    code := f.code; RETURN;
  END IF;
  IF p_scope = 1 THEN
    SELECT vis.permission INTO v_perm FROM visible vis WHERE vis.owner = f.z_owner
      AND vis.zone = p_zone AND vis.viewer = v_caller AND vis.name = p_name;
    IF v_is_share OR v_perm IS NULL OR v_perm <> 3 THEN
      code := 10; RETURN;
    END IF;
  END IF;
  SELECT coalesce(sum(octet_length(d)), 0) INTO v_bytes FROM unnest(p_asset_data) d;
  IF v_bytes > (SELECT l.max_asset_bytes FROM limits l WHERE l.id = 1) THEN
    code := 27; RETURN;
  END IF;
  SELECT * INTO ex FROM records rec WHERE rec.owner = f.z_owner AND rec.zone = p_zone
    AND rec.name = p_name;
  v_exists := FOUND;
  IF v_exists AND ex.change_tag IS DISTINCT FROM nullif(p_change_tag, '') THEN
    code := 14; RETURN;
  END IF;
  IF NOT v_exists AND coalesce(p_change_tag, '') <> '' THEN
    code := 11; RETURN;
  END IF;
  IF v_is_share THEN
    v_share := p_share::jsonb;
    SELECT * INTO v_root FROM records rec WHERE rec.owner = f.z_owner AND rec.zone = p_zone
      AND rec.name = v_share->>'root';
    IF NOT FOUND THEN
      code := 11; RETURN;
    END IF;
    IF v_root.share_name IS NOT NULL AND v_root.share_name <> p_name THEN
      code := 30; RETURN;
    END IF;
  END IF;

  v_tag := 'T' || next_tag();
  v_now := extract(epoch FROM clock_timestamp());
  INSERT INTO records VALUES (f.z_owner, p_zone, p_name, p_type, v_tag, v_now, v_now, v_caller,
      p_fields, coalesce(p_asset_keys, '{}'), coalesce(p_asset_data, '{}'), v_bytes, NULL)
    ON CONFLICT (owner, zone, name) DO UPDATE SET type = EXCLUDED.type,
      change_tag = EXCLUDED.change_tag, modified = EXCLUDED.modified,
      modified_by = EXCLUDED.modified_by, fields = EXCLUDED.fields,
      asset_keys = EXCLUDED.asset_keys, asset_data = EXCLUDED.asset_data,
      asset_bytes = EXCLUDED.asset_bytes;
  PERFORM log_record(f.z_owner, p_zone, p_name, 'changed', p_type);
  v_changed := ARRAY[p_name];

  IF v_is_share THEN
    INSERT INTO shares VALUES (f.z_owner, p_zone, p_name, v_share->>'root',
        coalesce(v_share->>'title', ''), coalesce(v_share->>'type', ''),
        'larkspan-share:' || gen_random_uuid()::text)
      ON CONFLICT (owner, zone, name) DO UPDATE SET root_name = EXCLUDED.root_name,
        title = EXCLUDED.title, share_type = EXCLUDED.share_type;
    -- The owner first, accepted with write access; invited people keep the
    -- acceptance they reached, newcomers are pending; nobody gets more than
    -- read-write; people left out lose the share.
    INSERT INTO participants VALUES (f.z_owner, p_zone, p_name, f.z_owner, 1, 3, 2, 0)
      ON CONFLICT DO NOTHING;
    INSERT INTO participants
      SELECT f.z_owner, p_zone, p_name, x.u, 3, CASE WHEN x.p = 3 THEN 3 ELSE 2 END, 1, x.ord
      FROM (SELECT DISTINCT ON (e->>'user') e->>'user' AS u, (e->>'permission')::integer AS p, ord
            FROM jsonb_array_elements(coalesce(v_share->'participants', '[]'::jsonb))
              WITH ORDINALITY AS t(e, ord)
            ORDER BY e->>'user', ord) x
      WHERE valid_name(x.u) AND x.u <> f.z_owner
      ON CONFLICT (owner, zone, share_name, user_name) DO UPDATE SET role = 3,
        permission = EXCLUDED.permission, position = EXCLUDED.position,
        status = CASE WHEN participants.status = 2 THEN 2 ELSE 1 END;
    DELETE FROM participants p WHERE p.owner = f.z_owner AND p.zone = p_zone
      AND p.share_name = p_name AND p.role <> 1 AND p.user_name NOT IN (
        SELECT e->>'user' FROM jsonb_array_elements(coalesce(v_share->'participants', '[]'::jsonb)) e
        WHERE e->>'user' IS NOT NULL);
    UPDATE records rec SET share_name = p_name WHERE rec.owner = f.z_owner AND rec.zone = p_zone
      AND rec.name = v_root.name;
    PERFORM log_record(f.z_owner, p_zone, v_root.name, 'changed', v_root.type);
    v_changed := v_changed || v_root.name;
  END IF;
  PERFORM sync_views(f.z_owner, p_zone, v_changed);
  PERFORM log_zone(f.z_owner, p_zone, 'changed');
  change_tag := v_tag;
  created := CASE WHEN v_exists THEN ex.created ELSE v_now END;
  modified := v_now;
  share_ref := CASE WHEN v_exists THEN ex.share_name END;
END $$;

-- Deletes one record. A deleted root takes its share along; a deleted share
-- leaves its root unshared. A participant deleting a share leaves it.
CREATE FUNCTION delete_record(p_scope integer, p_zone_owner text, p_zone text, p_name text)
RETURNS integer LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE v_caller text := session_user; f record; v_perm integer; ex records%ROWTYPE;
  v_root records%ROWTYPE; v_changed text[] := '{}';
BEGIN
  PERFORM lock_writes();
  SELECT * INTO f FROM find_zone(p_scope, p_zone_owner, p_zone);
  IF f.code <> 0 THEN
    RETURN f.code;
  END IF;
  SELECT * INTO ex FROM records rec WHERE rec.owner = f.z_owner AND rec.zone = p_zone
    AND rec.name = p_name;
  IF NOT FOUND THEN
    RETURN 11;
  END IF;
  IF p_scope = 1 THEN
    SELECT vis.permission INTO v_perm FROM visible vis WHERE vis.owner = f.z_owner
      AND vis.zone = p_zone AND vis.viewer = v_caller AND vis.name = p_name;
    IF v_perm IS NULL THEN
      RETURN 11;
    END IF;
    IF ex.type = 'cloud.share' THEN
      UPDATE participants p SET status = 3 WHERE p.owner = f.z_owner AND p.zone = p_zone
        AND p.share_name = p_name AND p.user_name = v_caller;
      PERFORM log_record(f.z_owner, p_zone, p_name, 'changed', ex.type);
      PERFORM sync_views(f.z_owner, p_zone, ARRAY[p_name]);
      PERFORM log_zone(f.z_owner, p_zone, 'changed');
      RETURN 0;
    END IF;
    IF v_perm <> 3 THEN
      RETURN 10;
    END IF;
  END IF;
  IF ex.type = 'cloud.share' THEN
    UPDATE records rec SET share_name = NULL WHERE rec.owner = f.z_owner AND rec.zone = p_zone
      AND rec.name = (SELECT s.root_name FROM shares s WHERE s.owner = f.z_owner
                      AND s.zone = p_zone AND s.name = p_name)
      AND rec.share_name = p_name RETURNING * INTO v_root;
    IF v_root.name IS NOT NULL THEN
      PERFORM log_record(f.z_owner, p_zone, v_root.name, 'changed', v_root.type);
      v_changed := v_changed || v_root.name;
    END IF;
  ELSIF ex.share_name IS NOT NULL THEN
    DELETE FROM records rec WHERE rec.owner = f.z_owner AND rec.zone = p_zone
      AND rec.name = ex.share_name;
    IF FOUND THEN
      PERFORM log_record(f.z_owner, p_zone, ex.share_name, 'deleted', 'cloud.share');
    END IF;
  END IF;
  DELETE FROM records rec WHERE rec.owner = f.z_owner AND rec.zone = p_zone AND rec.name = p_name;
  PERFORM log_record(f.z_owner, p_zone, p_name, 'deleted', ex.type);
  PERFORM sync_views(f.z_owner, p_zone, v_changed);
  PERFORM log_zone(f.z_owner, p_zone, 'changed');
  RETURN 0;
END $$;

-- What a share link tells the caller: only an invited participant (or the
-- owner) learns anything; everyone else gets unknown item.
CREATE FUNCTION share_metadata(p_url text, OUT code integer, OUT owner text, OUT zone text,
  OUT share_name text, OUT root_name text, OUT role integer, OUT permission integer,
  OUT status integer)
LANGUAGE plpgsql STABLE SECURITY DEFINER AS $$
DECLARE s shares%ROWTYPE; p participants%ROWTYPE;
BEGIN
  code := 11;
  SELECT sh.* INTO s FROM shares sh JOIN zones z ON z.owner = sh.owner AND z.name = sh.zone
    WHERE sh.url = p_url AND NOT z.user_deleted;
  IF NOT FOUND THEN
    RETURN;
  END IF;
  SELECT pp.* INTO p FROM participants pp WHERE pp.owner = s.owner AND pp.zone = s.zone
    AND pp.share_name = s.name AND pp.user_name = session_user AND pp.status <> 3;
  IF NOT FOUND THEN
    RETURN;
  END IF;
  code := 0; owner := s.owner; zone := s.zone; share_name := s.name; root_name := s.root_name;
  role := p.role; permission := p.permission; status := p.status;
END $$;

-- Accepts a share the caller was invited to (10 for anyone else).
CREATE FUNCTION accept_share(p_zone_owner text, p_zone text, p_share text) RETURNS integer
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE v_caller text := session_user; v_status integer;
BEGIN
  PERFORM lock_writes();
  IF NOT EXISTS (SELECT 1 FROM shares s JOIN zones z ON z.owner = s.owner AND z.name = s.zone
                 WHERE s.owner = p_zone_owner AND s.zone = p_zone AND s.name = p_share
                 AND NOT z.user_deleted) THEN
    RETURN 11;
  END IF;
  IF p_zone_owner = v_caller THEN
    RETURN 0;
  END IF;
  SELECT p.status INTO v_status FROM participants p WHERE p.owner = p_zone_owner
    AND p.zone = p_zone AND p.share_name = p_share AND p.user_name = v_caller
    AND p.status <> 3 AND p.role <> 1;
  IF NOT FOUND THEN
    RETURN 10;
  END IF;
  IF v_status <> 2 THEN
    UPDATE participants p SET status = 2 WHERE p.owner = p_zone_owner AND p.zone = p_zone
      AND p.share_name = p_share AND p.user_name = v_caller;
    PERFORM log_record(p_zone_owner, p_zone, p_share, 'changed', 'cloud.share');
    PERFORM sync_views(p_zone_owner, p_zone, ARRAY[p_share]);
    PERFORM log_zone(p_zone_owner, p_zone, 'changed');
  END IF;
  RETURN 0;
END $$;

-- Administration (the operator's connection, never a user's).

CREATE FUNCTION admin_set_limits(p_records integer, p_request bigint, p_asset bigint,
  p_fetch_records integer, p_fetch_bytes bigint) RETURNS void LANGUAGE sql AS $$
  UPDATE limits SET max_records_per_modify = p_records, max_request_bytes = p_request,
    max_asset_bytes = p_asset, max_fetch_records = p_fetch_records,
    max_fetch_bytes = p_fetch_bytes WHERE id = 1 $$;

-- "Delete my data": the zone answers user deleted zone until its owner
-- creates it again.
CREATE FUNCTION admin_user_delete_zone(p_owner text, p_zone text) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  PERFORM lock_writes();
  IF NOT EXISTS (SELECT 1 FROM zones z WHERE z.owner = p_owner AND z.name = p_zone) THEN
    RETURN;
  END IF;
  PERFORM zone_gone_for_participants(p_owner, p_zone);
  UPDATE zones z SET user_deleted = true WHERE z.owner = p_owner AND z.name = p_zone;
  PERFORM clear_zone(p_owner, p_zone);
  PERFORM log_zone(p_owner, p_zone, 'purged');
END $$;

CREATE FUNCTION admin_compact_tombstones(p_owner text, p_zone text) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  PERFORM lock_writes();
  IF NOT EXISTS (SELECT 1 FROM zones z WHERE z.owner = p_owner AND z.name = p_zone) THEN
    RETURN;
  END IF;
  DELETE FROM zone_log l WHERE l.owner = p_owner AND l.zone = p_zone AND l.kind <> 'changed';
  DELETE FROM view_log l WHERE l.owner = p_owner AND l.zone = p_zone AND l.kind <> 'changed';
  UPDATE zones z SET floor = next_seq() WHERE z.owner = p_owner AND z.name = p_zone;
END $$;

-- Forgets everything of a user: their zones (gone for their participants
-- too), their places in other people's shares, subscriptions and logs.
CREATE FUNCTION admin_forget_user(p_user text) RETURNS void LANGUAGE plpgsql AS $$
DECLARE z record;
BEGIN
  PERFORM lock_writes();
  FOR z IN SELECT zz.name FROM zones zz WHERE zz.owner = p_user LOOP
    PERFORM zone_gone_for_participants(p_user, z.name);
    PERFORM clear_zone(p_user, z.name);
  END LOOP;
  DELETE FROM zones zz WHERE zz.owner = p_user;
  FOR z IN SELECT DISTINCT p.owner, p.zone FROM participants p WHERE p.user_name = p_user LOOP
    DELETE FROM participants p WHERE p.owner = z.owner AND p.zone = z.zone AND p.user_name = p_user;
    PERFORM sync_views(z.owner, z.zone, '{}');
  END LOOP;
  DELETE FROM view_log l WHERE l.viewer = p_user;
  DELETE FROM subscriptions s WHERE s.owner = p_user;
  DELETE FROM database_log d WHERE d.owner = p_user;
  DELETE FROM users u WHERE u.name = p_user;
END $$;

-- Who may do what. Functions run with a fixed search path; users execute
-- only the client functions and read only their own rows.
DO $$
DECLARE f record;
BEGIN
  FOR f IN SELECT p.oid::regprocedure AS sig FROM pg_proc p
           WHERE p.pronamespace = 'larkspan'::regnamespace LOOP
    EXECUTE format('ALTER FUNCTION %s SET search_path = larkspan, pg_temp', f.sig);
    EXECUTE format('REVOKE ALL ON FUNCTION %s FROM PUBLIC', f.sig);
  END LOOP;
END $$;

GRANT USAGE ON SCHEMA larkspan TO larkspan_users;
GRANT EXECUTE ON FUNCTION hello(), create_zone(text, text), delete_zone(text, text),
  save_subscription(integer, text, integer, text, text), delete_subscription(integer, text),
  database_changes(integer, text, bigint), zone_changes(integer, text, text, text, bigint),
  fetch_record(integer, text, text, text, boolean), begin_modify(integer, bigint),
  save_record(integer, text, text, text, text, text, bytea, text[], bytea[], text),
  delete_record(integer, text, text, text), share_metadata(text),
  accept_share(text, text, text) TO larkspan_users;

GRANT SELECT ON users, zones, records, shares, participants, visible, zone_log, view_log,
  database_log, subscriptions, limits TO larkspan_users;
ALTER TABLE writer ENABLE ROW LEVEL SECURITY;
ALTER TABLE limits ENABLE ROW LEVEL SECURITY;
ALTER TABLE users ENABLE ROW LEVEL SECURITY;
ALTER TABLE zones ENABLE ROW LEVEL SECURITY;
ALTER TABLE records ENABLE ROW LEVEL SECURITY;
ALTER TABLE shares ENABLE ROW LEVEL SECURITY;
ALTER TABLE participants ENABLE ROW LEVEL SECURITY;
ALTER TABLE visible ENABLE ROW LEVEL SECURITY;
ALTER TABLE zone_log ENABLE ROW LEVEL SECURITY;
ALTER TABLE view_log ENABLE ROW LEVEL SECURITY;
ALTER TABLE database_log ENABLE ROW LEVEL SECURITY;
ALTER TABLE subscriptions ENABLE ROW LEVEL SECURITY;
CREATE POLICY read_limits ON limits FOR SELECT TO larkspan_users USING (true);
CREATE POLICY own_user ON users FOR SELECT TO larkspan_users USING (name = session_user);
CREATE POLICY own_or_shared_zones ON zones FOR SELECT TO larkspan_users
  USING (owner = session_user OR EXISTS (SELECT 1 FROM visible v WHERE v.owner = zones.owner
         AND v.zone = zones.name AND v.viewer = session_user));
CREATE POLICY own_or_shared_records ON records FOR SELECT TO larkspan_users
  USING (owner = session_user OR EXISTS (SELECT 1 FROM visible v WHERE v.owner = records.owner
         AND v.zone = records.zone AND v.name = records.name AND v.viewer = session_user));
CREATE POLICY own_or_shared_shares ON shares FOR SELECT TO larkspan_users
  USING (owner = session_user OR EXISTS (SELECT 1 FROM visible v WHERE v.owner = shares.owner
         AND v.zone = shares.zone AND v.name = shares.name AND v.viewer = session_user));
CREATE POLICY own_participants ON participants FOR SELECT TO larkspan_users
  USING (owner = session_user OR user_name = session_user);
CREATE POLICY own_visible ON visible FOR SELECT TO larkspan_users
  USING (owner = session_user OR viewer = session_user);
CREATE POLICY own_zone_log ON zone_log FOR SELECT TO larkspan_users USING (owner = session_user);
CREATE POLICY own_view_log ON view_log FOR SELECT TO larkspan_users USING (viewer = session_user);
CREATE POLICY own_database_log ON database_log FOR SELECT TO larkspan_users
  USING (owner = session_user);
CREATE POLICY own_subscriptions ON subscriptions FOR SELECT TO larkspan_users
  USING (owner = session_user);
)sql";

// Version 2: the records of one type in a zone, for queries. The caller
// applies its filters to the fields, which only clients decode; the function
// keeps the access rules: the caller's own zone, or the records shared with
// the caller. Rows as fetch_record's, in the order of the names' code points.
const char* const kVersion2 = R"sql(
CREATE FUNCTION query_records(p_scope integer, p_zone_owner text, p_zone text, p_type text)
RETURNS SETOF record_row LANGUAGE plpgsql STABLE SECURITY DEFINER AS $$
DECLARE f record; v_code integer; v_caller text := session_user;
BEGIN
  SELECT * INTO f FROM find_zone(p_scope, p_zone_owner, p_zone);
  v_code := f.code;
  IF v_code = 0 AND NOT valid_name(p_type) THEN
    v_code := 12;
  END IF;
  IF v_code <> 0 THEN
    RETURN QUERY SELECT 'error', NULL, NULL, NULL::bigint, NULL, NULL::float8, NULL::float8,
      NULL, NULL::bytea, NULL::text[], NULL::bytea[], NULL, NULL, NULL::bigint, v_code;
    RETURN;
  END IF;
  RETURN QUERY SELECT 'changed', rec.name, rec.type, NULL::bigint, rec.change_tag, rec.created,
      rec.modified, rec.modified_by, rec.fields, rec.asset_keys, rec.asset_data, rec.share_name,
      CASE WHEN rec.type = 'cloud.share' THEN share_json(f.z_owner, p_zone, rec.name) END,
      NULL::bigint, 0
    FROM records rec WHERE rec.owner = f.z_owner AND rec.zone = p_zone AND rec.type = p_type
      AND (p_scope = 0 OR EXISTS (
        SELECT 1 FROM visible vis WHERE vis.owner = f.z_owner AND vis.zone = p_zone
        AND vis.viewer = v_caller AND vis.name = rec.name))
    ORDER BY rec.name COLLATE "C";
END $$;
ALTER FUNCTION query_records(integer, text, text, text) SET search_path = larkspan, pg_temp;
REVOKE ALL ON FUNCTION query_records(integer, text, text, text) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION query_records(integer, text, text, text) TO larkspan_users;
)sql";

// Version 3: speed. A fetch of a zone's changes reads the changed records
// in one ordered scan, and a save no longer copies its assets to measure
// them. The rules stay those of version 1.
const char* const kVersion3 = R"sql(
-- Each record carries the number of its latest change (the one its owner's
-- log holds for it), so that a fetch reads the changed records in one
-- ordered scan instead of looking each up by name; deletions come from the
-- log, through an index of its entries other than changes. Both indexes
-- are partial so that only the statements that name their condition can use
-- them: a lookup of one record by its name always takes the primary key,
-- even in a plan made before the table has statistics.
ALTER TABLE records ADD COLUMN seq bigint;
UPDATE records r SET seq = coalesce((SELECT l.seq FROM zone_log l WHERE l.owner = r.owner
  AND l.zone = r.zone AND l.name = r.name), 0);
ALTER TABLE records ALTER COLUMN seq SET NOT NULL;
CREATE INDEX records_seq ON records (owner, zone, seq) WHERE seq > 0;
CREATE INDEX zone_log_gone ON zone_log (owner, zone, seq) WHERE kind <> 'changed';
-- Logging a change of a record keeps its number in the record too.
CREATE OR REPLACE FUNCTION log_record(p_owner text, p_zone text, p_name text, p_kind text, p_type text)
RETURNS void LANGUAGE plpgsql SET search_path = larkspan, pg_temp AS $$
DECLARE v_seq bigint := next_seq();
BEGIN
  INSERT INTO zone_log VALUES (p_owner, p_zone, p_name, v_seq, p_kind, p_type)
    ON CONFLICT (owner, zone, name) DO UPDATE SET seq = EXCLUDED.seq, kind = EXCLUDED.kind,
    type = EXCLUDED.type;
  IF p_kind = 'changed' THEN
    UPDATE records r SET seq = v_seq WHERE r.owner = p_owner AND r.zone = p_zone AND r.name = p_name;
  END IF;
END $$;

-- Helpers of a single expression, without settings of their own, are
-- expanded into the statements that call them instead of being parsed and
-- planned again at every call. They use built-ins (found before anything
-- on a search path) and name our sequences in full, so the caller's search
-- path (always the fixed one of the functions clients call) plays no part.
ALTER FUNCTION valid_name(text) RESET search_path;
ALTER FUNCTION channel_of(text) RESET search_path;
CREATE OR REPLACE FUNCTION next_seq() RETURNS bigint LANGUAGE sql AS $$
  SELECT pg_catalog.nextval('larkspan.change_seq'::pg_catalog.regclass) $$;
CREATE OR REPLACE FUNCTION next_tag() RETURNS bigint LANGUAGE sql AS $$
  SELECT pg_catalog.nextval('larkspan.tag_seq'::pg_catalog.regclass) $$;

-- As in version 1, with the size of the assets taken without copying them
-- and the change's number written with the record.
CREATE OR REPLACE FUNCTION save_record(p_scope integer, p_zone_owner text, p_zone text, p_name text,
  p_type text, p_change_tag text, p_fields bytea, p_asset_keys text[], p_asset_data bytea[],
  p_share text, OUT code integer, OUT change_tag text, OUT created double precision,
  OUT modified double precision, OUT share_ref text)
LANGUAGE plpgsql SECURITY DEFINER
SET search_path = larkspan, pg_temp AS $$
DECLARE v_caller text := session_user; f record; v_perm integer; v_bytes bigint;
  ex records%ROWTYPE; v_exists boolean; v_is_share boolean := p_type = 'cloud.share';
  v_share jsonb; v_root records%ROWTYPE; v_now double precision;
  v_tag text; v_changed text[]; v_seq bigint;
BEGIN
  PERFORM lock_writes();
  code := 0;
  IF NOT valid_name(p_name) OR NOT valid_name(p_type) OR v_is_share <> (p_share IS NOT NULL)
     OR p_fields IS NULL OR coalesce(cardinality(p_asset_keys), 0) <> coalesce(cardinality(p_asset_data), 0) THEN
    code := 12; RETURN;
  END IF;
  SELECT * INTO f FROM find_zone(p_scope, p_zone_owner, p_zone);
  IF f.code <> 0 THEN
    code := f.code; RETURN;
  END IF;
  IF p_scope = 1 THEN
    SELECT vis.permission INTO v_perm FROM visible vis WHERE vis.owner = f.z_owner
      AND vis.zone = p_zone AND vis.viewer = v_caller AND vis.name = p_name;
    IF v_is_share OR v_perm IS NULL OR v_perm <> 3 THEN
      code := 10; RETURN;
    END IF;
  END IF;
  v_bytes := coalesce((SELECT sum(octet_length(p_asset_data[i]))
    FROM generate_subscripts(p_asset_data, 1) i), 0);
  IF v_bytes > (SELECT l.max_asset_bytes FROM limits l WHERE l.id = 1) THEN
    code := 27; RETURN;
  END IF;
  SELECT * INTO ex FROM records rec WHERE rec.owner = f.z_owner AND rec.zone = p_zone
    AND rec.name = p_name;
  v_exists := FOUND;
  IF v_exists AND ex.change_tag IS DISTINCT FROM nullif(p_change_tag, '') THEN
    code := 14; RETURN;
  END IF;
  IF NOT v_exists AND coalesce(p_change_tag, '') <> '' THEN
    code := 11; RETURN;
  END IF;
  IF v_is_share THEN
    v_share := p_share::jsonb;
    SELECT * INTO v_root FROM records rec WHERE rec.owner = f.z_owner AND rec.zone = p_zone
      AND rec.name = v_share->>'root';
    IF NOT FOUND THEN
      code := 11; RETURN;
    END IF;
    IF v_root.share_name IS NOT NULL AND v_root.share_name <> p_name THEN
      code := 30; RETURN;
    END IF;
  END IF;

  v_tag := 'T' || next_tag();
  v_now := extract(epoch FROM clock_timestamp());
  v_seq := next_seq();
  INSERT INTO records VALUES (f.z_owner, p_zone, p_name, p_type, v_tag, v_now, v_now, v_caller,
      p_fields, coalesce(p_asset_keys, '{}'), coalesce(p_asset_data, '{}'), v_bytes, NULL, v_seq)
    ON CONFLICT (owner, zone, name) DO UPDATE SET type = EXCLUDED.type,
      change_tag = EXCLUDED.change_tag, modified = EXCLUDED.modified,
      modified_by = EXCLUDED.modified_by, fields = EXCLUDED.fields,
      asset_keys = EXCLUDED.asset_keys, asset_data = EXCLUDED.asset_data,
      asset_bytes = EXCLUDED.asset_bytes, seq = EXCLUDED.seq;
  INSERT INTO zone_log VALUES (f.z_owner, p_zone, p_name, v_seq, 'changed', p_type)
    ON CONFLICT (owner, zone, name) DO UPDATE SET seq = EXCLUDED.seq, kind = EXCLUDED.kind,
    type = EXCLUDED.type;
  v_changed := ARRAY[p_name];

  IF v_is_share THEN
    INSERT INTO shares VALUES (f.z_owner, p_zone, p_name, v_share->>'root',
        coalesce(v_share->>'title', ''), coalesce(v_share->>'type', ''),
        'larkspan-share:' || gen_random_uuid()::text)
      ON CONFLICT (owner, zone, name) DO UPDATE SET root_name = EXCLUDED.root_name,
        title = EXCLUDED.title, share_type = EXCLUDED.share_type;
    -- The owner first, accepted with write access; invited people keep the
    -- acceptance they reached, newcomers are pending; nobody gets more than
    -- read-write; people left out lose the share.
    INSERT INTO participants VALUES (f.z_owner, p_zone, p_name, f.z_owner, 1, 3, 2, 0)
      ON CONFLICT DO NOTHING;
    INSERT INTO participants
      SELECT f.z_owner, p_zone, p_name, x.u, 3, CASE WHEN x.p = 3 THEN 3 ELSE 2 END, 1, x.ord
      FROM (SELECT DISTINCT ON (e->>'user') e->>'user' AS u, (e->>'permission')::integer AS p, ord
            FROM jsonb_array_elements(coalesce(v_share->'participants', '[]'::jsonb))
              WITH ORDINALITY AS t(e, ord)
            ORDER BY e->>'user', ord) x
      WHERE valid_name(x.u) AND x.u <> f.z_owner
      ON CONFLICT (owner, zone, share_name, user_name) DO UPDATE SET role = 3,
        permission = EXCLUDED.permission, position = EXCLUDED.position,
        status = CASE WHEN participants.status = 2 THEN 2 ELSE 1 END;
    DELETE FROM participants p WHERE p.owner = f.z_owner AND p.zone = p_zone
      AND p.share_name = p_name AND p.role <> 1 AND p.user_name NOT IN (
        SELECT e->>'user' FROM jsonb_array_elements(coalesce(v_share->'participants', '[]'::jsonb)) e
        WHERE e->>'user' IS NOT NULL);
    UPDATE records rec SET share_name = p_name WHERE rec.owner = f.z_owner AND rec.zone = p_zone
      AND rec.name = v_root.name;
    PERFORM log_record(f.z_owner, p_zone, v_root.name, 'changed', v_root.type);
    v_changed := v_changed || v_root.name;
  END IF;
  PERFORM sync_views(f.z_owner, p_zone, v_changed);
  PERFORM log_zone(f.z_owner, p_zone, 'changed');
  change_tag := v_tag;
  created := CASE WHEN v_exists THEN ex.created ELSE v_now END;
  modified := v_now;
  share_ref := CASE WHEN v_exists THEN ex.share_name END;
END $$;

-- As in version 1, reading the owner's changed records in the order of
-- their numbers and the deletions from the log, merged. `total` of a row is
-- above its position when more changes follow it; the plan is made once per
-- session (its shape does not depend on the arguments).
CREATE OR REPLACE FUNCTION zone_changes(p_scope integer, p_zone_owner text, p_zone text,
  p_incarnation text, p_since bigint)
RETURNS SETOF record_row LANGUAGE plpgsql STABLE SECURITY DEFINER
SET search_path = larkspan, pg_temp SET plan_cache_mode = force_generic_plan AS $$
DECLARE f record; v_code integer; lim limits%ROWTYPE; v_caller text := session_user;
  v_since bigint := coalesce(p_since, 0);
BEGIN
  SELECT * INTO f FROM find_zone(p_scope, p_zone_owner, p_zone);
  v_code := f.code;
  IF v_code = 0 AND p_incarnation IS NOT NULL
     AND (p_incarnation <> f.z_incarnation OR v_since < f.z_floor) THEN
    v_code := 21;
  END IF;
  IF v_code <> 0 THEN
    RETURN QUERY SELECT 'error', NULL, NULL, NULL::bigint, NULL, NULL::float8, NULL::float8,
      NULL, NULL::bytea, NULL::text[], NULL::bytea[], NULL, NULL, NULL::bigint, v_code;
    RETURN;
  END IF;
  SELECT * INTO lim FROM limits WHERE id = 1;
  IF p_scope = 0 AND NOT EXISTS (SELECT 1 FROM zone_log l WHERE l.owner = f.z_owner
       AND l.zone = p_zone AND l.seq > v_since AND l.kind <> 'changed') THEN
    -- Nothing but changed records after the token, the usual case: one
    -- ordered scan.
    RETURN QUERY
      SELECT 'changed'::text, nb.name, nb.type, nb.seq, nb.change_tag, nb.created, nb.modified,
             nb.modified_by, nb.fields, nb.asset_keys, nb.asset_data, nb.share_name,
             CASE WHEN nb.type = 'cloud.share' THEN share_json(f.z_owner, p_zone, nb.name) END,
             nb.n + CASE WHEN nb.followed THEN 1 ELSE 0 END, 0
      FROM (SELECT c.*, row_number() OVER w AS n, sum(c.asset_bytes) OVER w AS running,
                   lead(c.seq) OVER w IS NOT NULL AS followed
            FROM (SELECT r.name, r.type, r.seq, r.change_tag, r.created, r.modified,
                         r.modified_by, r.fields, r.asset_keys, r.asset_data, r.share_name,
                         r.asset_bytes
                  FROM records r
                  WHERE r.owner = f.z_owner AND r.zone = p_zone AND r.seq > 0 AND r.seq > v_since
                  ORDER BY r.seq LIMIT lim.max_fetch_records + 1) c
            WINDOW w AS (ORDER BY c.seq ROWS UNBOUNDED PRECEDING)) nb
      WHERE nb.n = 1 OR (nb.n <= lim.max_fetch_records AND nb.running <= lim.max_fetch_bytes)
      ORDER BY nb.seq;
  ELSE
  RETURN QUERY
    WITH entries AS (
      SELECT * FROM (
        (SELECT 'changed'::text AS kind, r.name, r.type, r.seq, r.change_tag, r.created,
                r.modified, r.modified_by, r.fields, r.asset_keys, r.asset_data, r.share_name,
                r.asset_bytes
         FROM records r
         WHERE p_scope = 0 AND r.owner = f.z_owner AND r.zone = p_zone AND r.seq > 0
           AND r.seq > v_since
         ORDER BY r.seq LIMIT lim.max_fetch_records + 1)
        UNION ALL
        (SELECT l.kind, l.name, l.type, l.seq, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0
         FROM zone_log l
         WHERE p_scope = 0 AND l.owner = f.z_owner AND l.zone = p_zone AND l.seq > v_since
           AND l.kind <> 'changed'
         ORDER BY l.seq LIMIT lim.max_fetch_records + 1)
        UNION ALL
        (SELECT e.kind, e.name, coalesce(rec.type, e.type), e.seq, rec.change_tag, rec.created,
                rec.modified, rec.modified_by, rec.fields, rec.asset_keys, rec.asset_data,
                rec.share_name, coalesce(rec.asset_bytes, 0)
         FROM (SELECT l.name, l.kind, l.type, l.seq FROM view_log l
               WHERE p_scope = 1 AND l.owner = f.z_owner AND l.zone = p_zone
                 AND l.viewer = v_caller AND l.seq > v_since
               ORDER BY l.seq LIMIT lim.max_fetch_records + 1) e
         LEFT JOIN LATERAL (
           SELECT r.* FROM records r
           WHERE e.kind = 'changed' AND r.owner = f.z_owner AND r.zone = p_zone AND r.name = e.name
           LIMIT 1) rec ON true)) u
      ORDER BY u.seq LIMIT lim.max_fetch_records + 1),
    numbered AS (
      SELECT e.*, row_number() OVER w AS n, sum(e.asset_bytes) OVER w AS running,
             lead(e.seq) OVER w IS NOT NULL AS followed
      FROM entries e
      WINDOW w AS (ORDER BY e.seq ROWS UNBOUNDED PRECEDING))
    SELECT nb.kind, nb.name, nb.type, nb.seq, nb.change_tag, nb.created, nb.modified,
           nb.modified_by, nb.fields, nb.asset_keys, nb.asset_data, nb.share_name,
           CASE WHEN nb.type = 'cloud.share' AND nb.kind = 'changed'
                THEN share_json(f.z_owner, p_zone, nb.name) END,
           nb.n + CASE WHEN nb.followed THEN 1 ELSE 0 END, 0
    FROM numbered nb
    WHERE nb.n = 1 OR (nb.n <= lim.max_fetch_records AND nb.running <= lim.max_fetch_bytes)
    ORDER BY nb.seq;
  END IF;
  RETURN QUERY SELECT 'end', NULL, NULL, greatest(v_since, f.z_floor, CASE WHEN p_scope = 0
        THEN (SELECT l.seq FROM zone_log l WHERE l.owner = f.z_owner AND l.zone = p_zone
              ORDER BY l.seq DESC LIMIT 1)
        ELSE (SELECT l.seq FROM view_log l WHERE l.owner = f.z_owner AND l.zone = p_zone
              AND l.viewer = v_caller ORDER BY l.seq DESC LIMIT 1) END),
      f.z_incarnation, NULL::float8, NULL::float8,
      NULL, NULL::bytea, NULL::text[], NULL::bytea[], NULL, NULL, NULL::bigint, 0;
END $$;
)sql";

// Version 4: a client reads its own zone's changed records straight from
// the records table (postgres_zone_read_sql), where row-level security
// decides what it sees. What needs more than a row stays here: the zone's
// existence, its token (incarnation and floor), whether deletions follow the
// token (then the caller asks zone_changes), and the token's end.
const char* const kVersion4 = R"sql(
-- The rules of a zone fetch without its rows: code (as zone_changes), the
-- zone's incarnation, the newest change this snapshot holds, and whether
-- only changed records follow the token in the caller's own zone (so that
-- one ordered scan of the records is the whole batch).
CREATE FUNCTION zone_gate(p_scope integer, p_zone_owner text, p_zone text, p_incarnation text,
  p_since bigint, OUT code integer, OUT incarnation text, OUT end_seq bigint, OUT plain boolean)
LANGUAGE plpgsql STABLE SECURITY DEFINER
SET search_path = larkspan, pg_temp AS $$
DECLARE f record; v_caller text := session_user; v_since bigint := coalesce(p_since, 0);
BEGIN
  IF p_scope = 0 AND p_zone_owner IN ('_current_user', v_caller) AND valid_name(p_zone) THEN
    -- The caller's own zone, the usual case, without find_zone's other cases.
    SELECT 0 AS code, zz.owner AS z_owner, zz.incarnation AS z_incarnation, zz.floor AS z_floor,
           zz.user_deleted INTO f
      FROM zones zz WHERE zz.owner = v_caller AND zz.name = p_zone;
    IF NOT FOUND THEN
      code := 26; plain := false; RETURN;
    END IF;
    IF f.user_deleted THEN
      code := 28; plain := false; RETURN;
    END IF;
  ELSE
    SELECT * INTO f FROM find_zone(p_scope, p_zone_owner, p_zone);
  END IF;
  code := f.code;
  IF code = 0 AND p_incarnation IS NOT NULL
     AND (p_incarnation <> f.z_incarnation OR v_since < f.z_floor) THEN
    code := 21;
  END IF;
  plain := false;
  IF code <> 0 THEN
    RETURN;
  END IF;
  incarnation := f.z_incarnation;
  plain := p_scope = 0 AND NOT EXISTS (SELECT 1 FROM zone_log l WHERE l.owner = f.z_owner
    AND l.zone = p_zone AND l.seq > v_since AND l.kind <> 'changed');
  end_seq := greatest(v_since, f.z_floor, CASE WHEN p_scope = 0
        THEN (SELECT l.seq FROM zone_log l WHERE l.owner = f.z_owner AND l.zone = p_zone
              ORDER BY l.seq DESC LIMIT 1)
        ELSE (SELECT l.seq FROM view_log l WHERE l.owner = f.z_owner AND l.zone = p_zone
              AND l.viewer = v_caller ORDER BY l.seq DESC LIMIT 1) END);
END $$;
REVOKE ALL ON FUNCTION zone_gate(integer, text, text, text, bigint) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION zone_gate(integer, text, text, text, bigint) TO larkspan_users;

-- A share's data as JSON, as the caller may see it: it runs with the
-- caller's rights, so row-level security picks the share and its people.
CREATE FUNCTION share_view(p_owner text, p_zone text, p_name text) RETURNS text
LANGUAGE sql STABLE SECURITY INVOKER
SET search_path = larkspan, pg_temp AS $$
  SELECT json_build_object('root', s.root_name, 'title', s.title, 'type', s.share_type,
    'url', s.url, 'participants', coalesce((
      SELECT json_agg(json_build_object('user', p.user_name, 'role', p.role,
        'permission', p.permission, 'status', p.status) ORDER BY p.position)
      FROM participants p
      WHERE p.owner = s.owner AND p.zone = s.zone AND p.share_name = s.name), '[]'::json))::text
  FROM shares s WHERE s.owner = p_owner AND s.zone = p_zone AND s.name = p_name $$;
REVOKE ALL ON FUNCTION share_view(text, text, text) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION share_view(text, text, text) TO larkspan_users;
)sql";

// Version 5: a zone read sizes its batch by the assets' bytes from the
// records that have assets alone, so that a zone without assets costs one
// probe of an empty range instead of a second pass over the batch. The index
// is partial on a condition only that statement names.
const char* const kVersion5 = R"sql(
CREATE INDEX records_assets ON records (owner, zone, seq) INCLUDE (asset_bytes)
  WHERE seq > 0 AND asset_bytes > 0;
)sql";

// Version 6: the same rule on records, with the login's name read once per
// statement (a subquery the planner runs once) instead of once per row: a
// zone read checks it on every record it sends.
const char* const kVersion6 = R"sql(
ALTER POLICY own_or_shared_records ON records
  USING (owner = (SELECT session_user) OR EXISTS (SELECT 1 FROM visible v WHERE v.owner = records.owner
         AND v.zone = records.zone AND v.name = records.name AND v.viewer = (SELECT session_user)));
)sql";

// Version 7: no user can hold up another's writes or hear their pushes.
// - Writers take the lock of their zone owner instead of the one row of
//   `writer`: the logs a reader follows (a zone's, its views', a user's
//   private database log) are written only by writers of that owner's
//   zones, so numbering them in commit order needs that owner's lock alone.
//   A user's shared database log is written by the writers of every zone
//   shared with them: its entries take that user's second lock, and draw
//   their number after it (a trigger, whoever writes them).
// - A writer waits for a lock two seconds at a time; the session that keeps
//   it waiting for `limits.lock_hold_seconds` (asleep, or idle in a
//   transaction whose time-outs it turned off) is ended, so what one session
//   can hold up is bounded by a setting no user can change.
// - A save is refused when its fields do not read as fields (12), and a
//   participant never changes the type of a record shared with them (10).
// - Each user's notification channel is a secret of theirs, readable in
//   their own row of `users` only, so that nobody else can listen to it or
//   send on it.
const char* const kVersion7 = R"sql(
ALTER TABLE users ADD COLUMN channel text NOT NULL
  DEFAULT ('larkspan_' || md5(gen_random_uuid()::text || gen_random_uuid()::text));
CREATE OR REPLACE FUNCTION channel_of(p_user text) RETURNS text LANGUAGE sql STABLE AS $$
  SELECT coalesce((SELECT u.channel FROM larkspan.users u WHERE u.name = p_user),
                  'larkspan_' || md5(gen_random_uuid()::text)) $$;

ALTER TABLE limits ADD COLUMN lock_hold_seconds integer NOT NULL DEFAULT 60;

-- The lock of a user's zones (kind 0) or of their shared database log
-- (kind 1): an advisory lock of the transaction, so that pg_locks shows who
-- holds it. Any login can take such a lock too, but then it is ended as
-- any holder is.
CREATE FUNCTION lock_user(p_name text, p_kind integer) RETURNS void LANGUAGE plpgsql AS $$
DECLARE v_class integer := 19531 + p_kind; v_key integer := hashtext(p_name) & 2147483647;
  v_holder integer; v_seen integer; v_waited integer := 0;
  v_hold integer := (SELECT l.lock_hold_seconds FROM limits l WHERE l.id = 1);
BEGIN
  IF pg_try_advisory_xact_lock(v_class, v_key) THEN
    RETURN;
  END IF;
  LOOP
    BEGIN
      PERFORM pg_advisory_xact_lock(v_class, v_key);
      RETURN;
    EXCEPTION WHEN lock_not_available THEN
      NULL;
    END;
    -- Two seconds went by (a deadlock is found after one): count them
    -- against the session holding the lock.
    SELECT l.pid INTO v_holder FROM pg_locks l
      WHERE l.locktype = 'advisory' AND l.classid = v_class::oid AND l.objid = v_key::oid
        AND l.objsubid = 2 AND l.granted AND l.pid <> pg_backend_pid()
      LIMIT 1;
    v_waited := CASE WHEN v_holder = v_seen THEN v_waited + 2 ELSE 2 END;
    v_seen := v_holder;
    IF v_waited >= v_hold THEN
      IF NOT EXISTS (SELECT 1 FROM pg_stat_activity a WHERE a.pid = v_holder
                     AND pg_has_role(a.usesysid, 'larkspan_users', 'MEMBER')) THEN
        RAISE EXCEPTION 'the writers of % are held up', p_name USING ERRCODE = 'lock_not_available';
      END IF;
      BEGIN
        PERFORM pg_terminate_backend(v_holder, 5000);
      EXCEPTION WHEN insufficient_privilege THEN
        RAISE EXCEPTION 'the writers of % are held up', p_name USING ERRCODE = 'lock_not_available';
      END;
      v_waited := 0;
    END IF;
  END LOOP;
END $$;
ALTER FUNCTION lock_user(text, integer) SET lock_timeout = '2s';

-- The lock of a zone's owner as a caller names the zone.
CREATE FUNCTION lock_zone_owner(p_scope integer, p_zone_owner text) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  IF p_scope = 0 THEN
    PERFORM lock_user(session_user, 0);
  ELSIF valid_name(p_zone_owner) THEN
    PERFORM lock_user(p_zone_owner, 0);
  END IF;
END $$;

CREATE FUNCTION number_shared_entry() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF NEW.scope = 1 THEN
    PERFORM lock_user(NEW.owner, 1);
    NEW.seq := next_seq();
  END IF;
  RETURN NEW;
END $$;
CREATE TRIGGER shared_entries_in_commit_order BEFORE INSERT OR UPDATE ON database_log
  FOR EACH ROW EXECUTE FUNCTION number_shared_entry();

-- The length at byte `i` of stored fields: a varint in the UTF-8 form,
-- four big-endian bytes in the earlier one; `n` is -1 when the bytes end
-- inside it, `next` the byte after it.
CREATE FUNCTION field_length(p bytea, i integer, utf8 boolean, OUT n bigint, OUT next integer)
LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE b integer; shift integer := 0; size integer := length(p);
BEGIN
  n := 0; next := i;
  IF NOT utf8 THEN
    IF i + 4 > size THEN
      n := -1; RETURN;
    END IF;
    n := (get_byte(p, i)::bigint << 24) | (get_byte(p, i + 1) << 16) | (get_byte(p, i + 2) << 8)
         | get_byte(p, i + 3);
    next := i + 4;
    RETURN;
  END IF;
  LOOP
    IF next >= size OR shift > 56 THEN
      n := -1; RETURN;
    END IF;
    b := get_byte(p, next);
    next := next + 1;
    n := n | ((b & 127)::bigint << shift);
    EXIT WHEN b < 128;
    shift := shift + 7;
  END LOOP;
END $$;

-- The byte after a text or bytes value at byte `i` (a text of the earlier
-- form has an even length), or -1 when it does not fit.
CREATE FUNCTION field_chunk_end(p bytea, i integer, utf8 boolean, is_text boolean) RETURNS integer
LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE c record; len bigint;
BEGIN
  SELECT * INTO c FROM field_length(p, i, utf8);
  IF c.n < 0 THEN
    RETURN -1;
  END IF;
  IF utf8 THEN
    len := greatest(c.n - 1, 0);
  ELSIF c.n = 4294967295 THEN
    len := 0;
  ELSIF is_text AND c.n % 2 <> 0 THEN
    RETURN -1;
  ELSE
    len := c.n;
  END IF;
  IF c.next + len > length(p) THEN
    RETURN -1;
  END IF;
  RETURN c.next + len;
END $$;

-- Whether the bytes read as stored fields, in either form, as clients read
-- them: a record whose fields don't read would stop every client of its zone.
CREATE FUNCTION fields_readable(p bytea) RETURNS boolean LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE utf8 boolean; c record; i integer; size integer; tag integer; items bigint;
BEGIN
  IF p IS NULL OR length(p) = 0 THEN
    RETURN false;
  END IF;
  size := length(p);
  utf8 := get_byte(p, 0) = 1;
  SELECT * INTO c FROM field_length(p, CASE WHEN utf8 THEN 1 ELSE 0 END, utf8);
  -- Every field takes two bytes at least.
  IF c.n < 0 OR c.n > size THEN
    RETURN false;
  END IF;
  i := c.next;
  FOR f IN 1..c.n LOOP
    i := field_chunk_end(p, i, utf8, true);
    IF i < 0 OR i >= size THEN
      RETURN false;
    END IF;
    tag := get_byte(p, i);
    i := i + 1;
    IF tag = 0 THEN
      i := field_chunk_end(p, i, utf8, true);
    ELSIF tag IN (1, 2, 5) THEN
      i := CASE WHEN i + 8 <= size THEN i + 8 ELSE -1 END;
    ELSIF tag = 3 THEN
      SELECT * INTO c FROM field_length(p, i, utf8);
      IF c.n < 0 OR c.n > size THEN
        RETURN false;
      END IF;
      i := c.next;
      items := c.n;
      FOR j IN 1..items LOOP
        EXIT WHEN i < 0;
        i := field_chunk_end(p, i, utf8, true);
      END LOOP;
    ELSIF tag = 4 THEN
      i := field_chunk_end(p, i, utf8, false);
    ELSE
      RETURN false;
    END IF;
    IF i < 0 THEN
      RETURN false;
    END IF;
  END LOOP;
  RETURN true;
END $$;

-- The writing functions as before, each behind the lock of the owner whose
-- logs it writes; the global lock they took is gone.
CREATE OR REPLACE FUNCTION lock_writes() RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  NULL;
END $$;
ALTER FUNCTION create_zone(text, text) RENAME TO create_zone_unlocked;
ALTER FUNCTION delete_zone(text, text) RENAME TO delete_zone_unlocked;
ALTER FUNCTION save_record(integer, text, text, text, text, text, bytea, text[], bytea[], text)
  RENAME TO save_record_unlocked;
ALTER FUNCTION delete_record(integer, text, text, text) RENAME TO delete_record_unlocked;
ALTER FUNCTION accept_share(text, text, text) RENAME TO accept_share_unlocked;
ALTER FUNCTION admin_user_delete_zone(text, text) RENAME TO admin_user_delete_zone_unlocked;
ALTER FUNCTION admin_compact_tombstones(text, text) RENAME TO admin_compact_tombstones_unlocked;
ALTER FUNCTION admin_forget_user(text) RENAME TO admin_forget_user_unlocked;
REVOKE EXECUTE ON FUNCTION create_zone_unlocked(text, text), delete_zone_unlocked(text, text),
  save_record_unlocked(integer, text, text, text, text, text, bytea, text[], bytea[], text),
  delete_record_unlocked(integer, text, text, text), accept_share_unlocked(text, text, text)
  FROM larkspan_users;

CREATE FUNCTION create_zone(p_zone_owner text, p_zone text) RETURNS integer
LANGUAGE plpgsql SECURITY DEFINER AS $$
BEGIN
  PERFORM lock_user(session_user, 0);
  RETURN create_zone_unlocked(p_zone_owner, p_zone);
END $$;

CREATE FUNCTION delete_zone(p_zone_owner text, p_zone text) RETURNS integer
LANGUAGE plpgsql SECURITY DEFINER AS $$
BEGIN
  PERFORM lock_user(session_user, 0);
  RETURN delete_zone_unlocked(p_zone_owner, p_zone);
END $$;

CREATE FUNCTION save_record(p_scope integer, p_zone_owner text, p_zone text, p_name text,
  p_type text, p_change_tag text, p_fields bytea, p_asset_keys text[], p_asset_data bytea[],
  p_share text, OUT code integer, OUT change_tag text, OUT created double precision,
  OUT modified double precision, OUT share_ref text)
LANGUAGE plpgsql SECURITY DEFINER AS $$
BEGIN
  PERFORM lock_zone_owner(p_scope, p_zone_owner);
  IF NOT fields_readable(p_fields) THEN
    code := 12; RETURN;
  END IF;
  IF p_scope = 1 AND EXISTS (SELECT 1 FROM visible v WHERE v.owner = p_zone_owner
       AND v.zone = p_zone AND v.viewer = session_user AND v.name = p_name
       AND v.type IS DISTINCT FROM p_type) THEN
    code := 10; RETURN;
  END IF;
  SELECT * INTO code, change_tag, created, modified, share_ref FROM save_record_unlocked(p_scope,
    p_zone_owner, p_zone, p_name, p_type, p_change_tag, p_fields, p_asset_keys, p_asset_data, p_share);
END $$;

CREATE FUNCTION delete_record(p_scope integer, p_zone_owner text, p_zone text, p_name text)
RETURNS integer LANGUAGE plpgsql SECURITY DEFINER AS $$
BEGIN
  PERFORM lock_zone_owner(p_scope, p_zone_owner);
  RETURN delete_record_unlocked(p_scope, p_zone_owner, p_zone, p_name);
END $$;

CREATE FUNCTION accept_share(p_zone_owner text, p_zone text, p_share text) RETURNS integer
LANGUAGE plpgsql SECURITY DEFINER AS $$
BEGIN
  IF valid_name(p_zone_owner) THEN
    PERFORM lock_user(p_zone_owner, 0);
  END IF;
  RETURN accept_share_unlocked(p_zone_owner, p_zone, p_share);
END $$;

CREATE FUNCTION admin_user_delete_zone(p_owner text, p_zone text) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  PERFORM lock_user(p_owner, 0);
  PERFORM admin_user_delete_zone_unlocked(p_owner, p_zone);
END $$;

CREATE FUNCTION admin_compact_tombstones(p_owner text, p_zone text) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  PERFORM lock_user(p_owner, 0);
  PERFORM admin_compact_tombstones_unlocked(p_owner, p_zone);
END $$;

-- The user's lock and those of every owner whose shares the user leaves,
-- in the order of their names, before any other.
CREATE FUNCTION admin_forget_user(p_user text) RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  PERFORM lock_user(o.name, 0) FROM (SELECT p_user AS name UNION SELECT p.owner FROM participants p
                                     WHERE p.user_name = p_user) o ORDER BY o.name;
  PERFORM admin_forget_user_unlocked(p_user);
END $$;

DO $$
DECLARE f record;
BEGIN
  FOR f IN SELECT p.oid::regprocedure AS sig FROM pg_proc p
           WHERE p.pronamespace = 'larkspan'::regnamespace LOOP
    EXECUTE format('REVOKE ALL ON FUNCTION %s FROM PUBLIC', f.sig);
  END LOOP;
END $$;
ALTER FUNCTION lock_user(text, integer) SET search_path = larkspan, pg_temp;
ALTER FUNCTION lock_zone_owner(integer, text) SET search_path = larkspan, pg_temp;
ALTER FUNCTION number_shared_entry() SET search_path = larkspan, pg_temp;
ALTER FUNCTION fields_readable(bytea) SET search_path = larkspan, pg_temp;
ALTER FUNCTION field_chunk_end(bytea, integer, boolean, boolean) SET search_path = larkspan, pg_temp;
ALTER FUNCTION create_zone(text, text) SET search_path = larkspan, pg_temp;
ALTER FUNCTION delete_zone(text, text) SET search_path = larkspan, pg_temp;
ALTER FUNCTION save_record(integer, text, text, text, text, text, bytea, text[], bytea[], text)
  SET search_path = larkspan, pg_temp;
ALTER FUNCTION delete_record(integer, text, text, text) SET search_path = larkspan, pg_temp;
ALTER FUNCTION accept_share(text, text, text) SET search_path = larkspan, pg_temp;
ALTER FUNCTION admin_user_delete_zone(text, text) SET search_path = larkspan, pg_temp;
ALTER FUNCTION admin_compact_tombstones(text, text) SET search_path = larkspan, pg_temp;
ALTER FUNCTION admin_forget_user(text) SET search_path = larkspan, pg_temp;
GRANT EXECUTE ON FUNCTION create_zone(text, text), delete_zone(text, text),
  save_record(integer, text, text, text, text, text, bytea, text[], bytea[], text),
  delete_record(integer, text, text, text), accept_share(text, text, text) TO larkspan_users;
)sql";

} // namespace

// Gives the upgrade steps in ascending version order, so that whoever applies them can skip those
// a database already has: one at version 4 still needs 5, 6 and 7. A change to the schema belongs
// in a new entry at the end with the next number. Editing the text of an older entry would reach
// new databases but not those already past that version, and the two would then differ under the
// same version number.
const QList<PostgresMigration>& postgres_migrations() {
    // The order is a dependency, not just a numbering. Version 3 adds the column records.seq and a
    // save_record that fills it, version 5 indexes that column, version 6 alters a policy created
    // by version 1, and version 7 renames the save_record of version 3 and wraps it under the old
    // name. Nor can a step run twice: version 7, for example, adds users.channel with a plain ADD
    // COLUMN, which fails when the column exists. The list is built on the first call, and C++
    // makes that initialisation happen once even when threads race to it.
    static const QList<PostgresMigration> migrations{{1, kVersion1}, {2, kVersion2}, {3, kVersion3},
                                                     {4, kVersion4}, {5, kVersion5}, {6, kVersion6},
                                                     {7, kVersion7}};
    // The reference is to the static list, so it stays valid after the return and every call
    // yields the same object.
    return migrations;
}

// Parameters: $1 scope (0: the statement reads private zones only), $2 zone
// owner as the caller names it, $3 zone name, $4 token incarnation (or
// NULL), $5 token sequence (0 without a token), $6 the owner whose records
// are read (the caller's own login name, which the gate checks).
//
// The first row is the gate's, the rules of the fetch, read from the tables
// as the caller (row-level security shows a login its own zone and log
// only): its name is NULL, its `type` the kind ("end", "mixed" when
// deletions follow the token, "error"), `seq` the newest change of the zone,
// `tag` the incarnation, then the code, the most records a batch holds, and,
// when the byte limit ends the batch before records that follow, the number
// of the last change the batch holds. The code is that of zone_changes: 12
// for a bad name or scope, 26 for a zone that is not the caller's own, 28
// for one its owner deleted, 21 for a token of another incarnation or below
// the floor of compacted deletions.
//
// The records follow in the order of their changes, one more than the limit
// when more follow, with the columns a fetch decodes only; the gate's
// columns are NULL, and so are empty asset arrays. They do not depend on the
// gate: they are read as the caller, and row-level security alone limits
// them to what the caller may see.
//
// Each bound is a plain parameter (never an expression of one), so a plan
// made once for every call (a prepared statement) keeps the bounds in the
// index scans; the gate is plain SQL, so that no function is entered for it.
const char* const postgres_zone_read_sql = R"sql(
WITH z AS MATERIALIZED (
  SELECT CASE
      WHEN $1::integer IS DISTINCT FROM 0 OR $3::text IS NULL OR $3::text = ''
        OR octet_length($3::text) > 255 OR $2::text IS NULL OR $2::text = ''
        OR octet_length($2::text) > 255 THEN 12
      WHEN $2::text NOT IN ('_current_user', session_user) OR $6::text <> session_user
        OR zz.owner IS NULL THEN 26
      WHEN zz.user_deleted THEN 28
      WHEN $4::text IS NOT NULL AND ($4::text <> zz.incarnation OR $5::bigint < zz.floor) THEN 21
      ELSE 0 END AS code,
    zz.incarnation, zz.floor
  FROM (SELECT) one
  LEFT JOIN larkspan.zones zz ON zz.owner = $6::text AND zz.name = $3::text),
lim AS MATERIALIZED (
  SELECT l.max_fetch_records AS records, l.max_fetch_bytes AS bytes FROM larkspan.limits l WHERE l.id = 1),
-- Deletions after the token: the caller reads this batch through the
-- functions, and no record is sent here.
gone AS MATERIALIZED (
  SELECT EXISTS (SELECT 1 FROM larkspan.zone_log l WHERE l.owner = $6::text AND l.zone = $3::text
                 AND l.seq > $5::bigint AND l.kind <> 'changed') AS any),
-- The first record whose assets take the batch past its byte limit, from
-- the records with assets alone; the batch ends before it unless it comes
-- first (a batch holds at least one record).
cut AS MATERIALIZED (
  SELECT a.seq FROM (
    SELECT r.seq, sum(r.asset_bytes) OVER (ORDER BY r.seq ROWS UNBOUNDED PRECEDING) AS running
    FROM larkspan.records r
    WHERE r.owner = $6::text AND r.zone = $3::text AND r.seq > 0 AND r.asset_bytes > 0
      AND r.seq > $5::bigint
    ORDER BY r.seq LIMIT (SELECT lim.records + 1 FROM lim)) a
  WHERE a.running > (SELECT lim.bytes FROM lim)
  ORDER BY a.seq LIMIT 1),
bound AS MATERIALIZED (
  SELECT CASE WHEN EXISTS (SELECT 1 FROM larkspan.records r WHERE r.owner = $6::text
                AND r.zone = $3::text AND r.seq > 0 AND r.seq > $5::bigint AND r.seq < c.seq)
              THEN c.seq - 1 ELSE c.seq END AS last
  FROM cut c)
SELECT NULL::text AS name,
  CASE WHEN z.code <> 0 THEN 'error' WHEN gone.any THEN 'mixed' ELSE 'end' END AS type,
  greatest($5::bigint, z.floor, (SELECT l.seq FROM larkspan.zone_log l WHERE l.owner = $6::text
    AND l.zone = $3::text ORDER BY l.seq DESC LIMIT 1)) AS seq,
  z.incarnation AS tag, NULL::float8 AS created, NULL::float8 AS modified, NULL::text AS by,
  NULL::bytea AS fields, NULL::text[] AS keys, NULL::bytea[] AS data, NULL::text AS share_ref,
  NULL::text AS share, z.code::bigint AS code, lim.records::bigint AS lim,
  (SELECT b.last FROM bound b WHERE EXISTS (SELECT 1 FROM larkspan.records r WHERE r.owner = $6::text
     AND r.zone = $3::text AND r.seq > 0 AND r.seq > b.last)) AS bound
FROM z, lim, gone
UNION ALL
(SELECT r.name, r.type, r.seq, r.change_tag, r.created, r.modified, r.modified_by, r.fields,
   CASE WHEN cardinality(r.asset_keys) > 0 THEN r.asset_keys END,
   CASE WHEN cardinality(r.asset_keys) > 0 THEN r.asset_data END, r.share_name,
   CASE WHEN r.type = 'cloud.share' THEN larkspan.share_view(r.owner, r.zone, r.name) END,
   NULL, NULL, NULL
 FROM larkspan.records r
 WHERE r.owner = $6::text AND r.zone = $3::text AND r.seq > 0 AND r.seq > $5::bigint
   AND NOT (SELECT gone.any FROM gone)
   AND r.seq <= (SELECT coalesce(max(b.last), 9223372036854775807) FROM bound b)
 ORDER BY r.seq LIMIT (SELECT lim.records + 1 FROM lim))
)sql";

// True when the schema has what that statement reads (version 4 on; the
// gate function marks it) and row-level security binds the session's role on
// the tables read directly: the tables have it on, and the role is no
// superuser, has no BYPASSRLS and holds no rights of the tables' owner (an
// owner bypasses row-level security unless the table forces it).
const char* const postgres_row_security_check_sql = R"sql(
SELECT to_regprocedure('larkspan.zone_gate(integer, text, text, text, bigint)') IS NOT NULL
  AND coalesce(bool_and(c.relrowsecurity
         AND (c.relforcerowsecurity OR NOT pg_has_role(current_user, c.relowner, 'USAGE'))), false)
       AND NOT (SELECT r.rolsuper OR r.rolbypassrls FROM pg_roles r WHERE r.rolname = current_user)
FROM pg_class c
WHERE c.oid IN ('larkspan.records'::regclass, 'larkspan.zone_log'::regclass, 'larkspan.zones'::regclass,
                'larkspan.shares'::regclass, 'larkspan.participants'::regclass)
)sql";

} // namespace plat
