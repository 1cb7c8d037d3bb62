-- The event tables for MariaDB (10.6 or later, InnoDB). The module quotes
-- column names in backticks and never quotes table names, which MariaDB
-- matches with letter case on Linux: the tables are created in capitals,
-- as the module writes them. The FmZt module never creates or alters them.
--
-- utf8mb4_nopad_bin compares texts byte for byte, trailing blanks
-- included, as SQLite and PostgreSQL do: "Account" and "account ", or two
-- keys that differ only in letter case, are different objects.
CREATE TABLE TAVO_EVENTS (
    EVENT_ID       VARCHAR(255) NOT NULL PRIMARY KEY,
    OBJECT_KEY     VARCHAR(255),
    OBJECT_NAME    VARCHAR(255),
    OBJECT_VERB    VARCHAR(255),
    EVENT_PRIORITY VARCHAR(255),
    EVENT_TIME     DATETIME,
    EVENT_STATUS   VARCHAR(255),
    EVENT_COMMENT  VARCHAR(255),
    -- 1 while the row is pending, else NULL. MariaDB has no partial index:
    -- the unique index below over this column holds one pending row per
    -- object, key and verb, and any number of others (NULLs never clash).
    -- Never written: the module names its eight columns only.
    EVENT_PENDING  TINYINT AS (IF(EVENT_STATUS = '0', 1, NULL)) VIRTUAL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
-- The duplicate lookup of every recorded event searches by these. Four
-- whole VARCHAR(255) columns of utf8mb4 exceed InnoDB's 3072-byte key, so
-- the status is indexed by its first two characters (the lookup still
-- compares it whole).
CREATE INDEX TAVO_EVENTS_PENDING ON TAVO_EVENTS (OBJECT_NAME, OBJECT_KEY, OBJECT_VERB, EVENT_STATUS(2));
-- One pending event per object, key and verb, also when two host processes
-- record the same one at once: the second insert is refused, and the module
-- merges into the first instead.
CREATE UNIQUE INDEX TAVO_EVENTS_ONE_PENDING ON TAVO_EVENTS (OBJECT_NAME, OBJECT_KEY, OBJECT_VERB, EVENT_PENDING);
CREATE TABLE TAVO_CURRENT_EVENT_ID (
    CURRENT_EVENT_ID VARCHAR(255)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
INSERT INTO TAVO_CURRENT_EVENT_ID (CURRENT_EVENT_ID) VALUES ('1');
