-- The event tables for PostgreSQL. The module quotes column names but
-- never table names: the tables are created unquoted (folded to lower
-- case, as the module's unquoted names are), the columns quoted in
-- capitals. The FmZt module never creates or alters them.
CREATE TABLE TAVO_EVENTS (
    "EVENT_ID"       VARCHAR(255) NOT NULL PRIMARY KEY,
    "OBJECT_KEY"     VARCHAR(255),
    "OBJECT_NAME"    VARCHAR(255),
    "OBJECT_VERB"    VARCHAR(255),
    "EVENT_PRIORITY" VARCHAR(255),
    "EVENT_TIME"     TIMESTAMP(0) WITHOUT TIME ZONE,
    "EVENT_STATUS"   VARCHAR(255),
    "EVENT_COMMENT"  VARCHAR(255)
);
-- The duplicate lookup of every recorded event searches by these.
CREATE INDEX TAVO_EVENTS_PENDING ON TAVO_EVENTS ("OBJECT_NAME", "OBJECT_KEY", "OBJECT_VERB", "EVENT_STATUS");
-- One pending event per object, key and verb, also when two host processes
-- record the same one at once: the second insert is refused, and the module
-- merges into the first instead.
CREATE UNIQUE INDEX TAVO_EVENTS_ONE_PENDING ON TAVO_EVENTS ("OBJECT_NAME", "OBJECT_KEY", "OBJECT_VERB") WHERE "EVENT_STATUS" = '0';
CREATE TABLE TAVO_CURRENT_EVENT_ID (
    "CURRENT_EVENT_ID" VARCHAR(255)
);
INSERT INTO TAVO_CURRENT_EVENT_ID ("CURRENT_EVENT_ID") VALUES ('1');
