-- The results tables of schema version 1, as the stores make them: the fixture of the
-- report's tests and benchmark, written straight into SQLite.
CREATE TABLE schema_version(version INTEGER NOT NULL);
INSERT INTO schema_version VALUES (1);
CREATE TABLE station(id INTEGER PRIMARY KEY, main12nc TEXT NOT NULL DEFAULT '',
    mainserial TEXT NOT NULL DEFAULT '', maincaldate TEXT NOT NULL DEFAULT '',
    jig12nc TEXT NOT NULL DEFAULT '', version TEXT NOT NULL DEFAULT '',
    UNIQUE(main12nc, mainserial, maincaldate, jig12nc, version));
CREATE TABLE program(id INTEGER PRIMARY KEY, project TEXT NOT NULL DEFAULT '',
    nc9 TEXT NOT NULL DEFAULT '', program TEXT NOT NULL DEFAULT '',
    author TEXT NOT NULL DEFAULT '', lib TEXT NOT NULL DEFAULT '', date TEXT NOT NULL DEFAULT '',
    UNIQUE(project, nc9, program, author, lib, date));
CREATE TABLE run(id TEXT PRIMARY KEY, session TEXT, host TEXT,
    station_id INTEGER REFERENCES station(id), program_id INTEGER REFERENCES program(id),
    dut_id TEXT NOT NULL DEFAULT '', started_ms BIGINT NOT NULL, ended_ms BIGINT NULL,
    verdict TEXT NOT NULL, line_count INTEGER NULL, complete INTEGER NOT NULL);
CREATE TABLE measurement(run_id TEXT REFERENCES run(id), seq INTEGER, label TEXT, value TEXT,
    number DOUBLE, unit TEXT, low DOUBLE NULL, high DOUBLE NULL, verdict TEXT, aborted BOOLEAN,
    text TEXT, PRIMARY KEY(run_id, seq));
CREATE TABLE raw_record(session TEXT, seq INTEGER, run_id TEXT NULL, received_ms BIGINT,
    text TEXT, PRIMARY KEY(session, seq));
CREATE INDEX run_started ON run(started_ms);
CREATE INDEX run_station ON run(station_id);
CREATE INDEX run_program ON run(program_id);
CREATE INDEX run_dut ON run(dut_id);
CREATE INDEX measurement_label ON measurement(label);
