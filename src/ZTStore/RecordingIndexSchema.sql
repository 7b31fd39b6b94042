-- The recording index: its schema as the migrations that build it.
--
-- Each "-- migration: <identifier>" line starts one migration, which runs once, in this
-- order, in one transaction together with its row in schemaMigration. A recorded
-- identifier never runs again, and SQLite keeps each CREATE text in the file itself: a
-- released migration is never edited (change the schema with a new one at the end).
-- Comment lines are dropped before a migration runs; the statements run as written.
-- What the rows mean in each state, and how a crash is recovered: README.md.

-- migration: recording-index-v1
-- One row per segment file; open (end NULL) until the recorder finishes it.
CREATE TABLE recordingSegment (
    location TEXT NOT NULL, path TEXT NOT NULL, camera TEXT NOT NULL,
    start DATETIME NOT NULL, end DATETIME, bytes INTEGER NOT NULL DEFAULT 0,
    complete BOOLEAN NOT NULL DEFAULT 0, eventProtected BOOLEAN NOT NULL DEFAULT 0,
    PRIMARY KEY (location, path)
);
CREATE INDEX recordingTimeline ON recordingSegment (location, camera, start);
CREATE INDEX recordingRetention ON recordingSegment (location, end);

-- migration: scene-events-v1
-- One row per scene event; open (finished NULL) while it lasts. Its protection window
-- keeps the camera's segments from retention.
CREATE TABLE sceneEvent (
    id TEXT PRIMARY KEY NOT NULL, camera TEXT NOT NULL, kind TEXT NOT NULL,
    started DATETIME NOT NULL, finished DATETIME, protectFrom DATETIME NOT NULL,
    protectUntil DATETIME, x DOUBLE NOT NULL, y DOUBLE NOT NULL,
    width DOUBLE NOT NULL, height DOUBLE NOT NULL, confidence DOUBLE NOT NULL,
    cover BLOB
);
CREATE INDEX sceneEventTimeline ON sceneEvent (started);
CREATE INDEX sceneEventProtection ON sceneEvent (camera, protectFrom, protectUntil);

-- migration: scene-search-v1
-- At most one embedding per finished event, gone with its event.
CREATE TABLE sceneEmbedding (
    event TEXT PRIMARY KEY NOT NULL REFERENCES sceneEvent(id) ON DELETE CASCADE,
    version TEXT NOT NULL, started DATETIME NOT NULL, camera TEXT NOT NULL, kind TEXT NOT NULL,
    cover BLOB, crop BLOB
);
CREATE INDEX sceneEmbeddingTimeline ON sceneEmbedding (version, started);

-- migration: scene-phone-sync-v1
-- Finished events, newest first, for the phone's sync.
CREATE INDEX sceneEventSyncTimeline ON sceneEvent(finished DESC, id DESC) WHERE finished IS NOT NULL

-- migration: recording-index-v2
-- Without these, with years of recordings: protecting the segments around a new event
-- scans every segment row (no index starts with camera), each retention page sorts every
-- finished row of the archive, and a camera's timeline walks every segment it ever
-- recorded before the window (only start bounds it). Segments longer than an hour (or
-- with unreadable dates) are indexed apart so the timeline can bound start from below
-- (see segmentsSQL); events by the end of their window let a finished segment find the
-- windows that reach it without walking every event its camera ever had (see
-- protectSegmentSQL).
CREATE INDEX recordingProtection ON recordingSegment (camera, end);
CREATE INDEX recordingRetentionOrder ON recordingSegment (location, eventProtected, end) WHERE end IS NOT NULL;
CREATE INDEX recordingLongSegment ON recordingSegment (location, camera, start) WHERE end IS NOT NULL AND (julianday(end) - julianday(start) > 0.0416666666666667) IS NOT 0;
CREATE INDEX sceneEventProtectionEnd ON sceneEvent (camera, protectUntil, protectFrom);

-- migration: scene-search-scan-v1
-- The search reads every vector of a version newest first: from this index alone it walks
-- the rows in that order (backwards) without a lookup per row. Ascending, because rows
-- arrive oldest first and so fill its pages; a descending one splits a page per row and
-- ends up half empty and scattered. Only in files whose pages hold a whole
-- row (RecordingIndex::create); with smaller pages each vector would spill to overflow
-- pages and the scan would be slower than without it.
CREATE INDEX sceneEmbeddingScan ON sceneEmbedding (version, started, camera, kind, event, cover, crop)

-- migration: recording-totals-v1
-- Each location's summed segment bytes, kept by triggers in the transaction of every
-- change to a segment row, so a storage pass reads one row instead of summing the whole
-- archive, and a rolled-back or crashed write leaves total and rows agreeing. Written by
-- SQLite itself, so older versions writing the file keep it exact too. Computed once here
-- for the rows a file already holds.
CREATE TABLE recordingTotal (location TEXT PRIMARY KEY NOT NULL, bytes INTEGER NOT NULL) WITHOUT ROWID;
INSERT INTO recordingTotal (location, bytes)
    SELECT location, SUM(bytes) FROM recordingSegment GROUP BY location;
CREATE TRIGGER recordingTotalInsert AFTER INSERT ON recordingSegment BEGIN
    INSERT INTO recordingTotal (location, bytes) VALUES (NEW.location, NEW.bytes)
    ON CONFLICT (location) DO UPDATE SET bytes = bytes + excluded.bytes;
END;
CREATE TRIGGER recordingTotalDelete AFTER DELETE ON recordingSegment BEGIN
    UPDATE recordingTotal SET bytes = bytes - OLD.bytes WHERE location = OLD.location;
END;
CREATE TRIGGER recordingTotalUpdate AFTER UPDATE OF location, bytes ON recordingSegment
WHEN NEW.location IS NOT OLD.location OR NEW.bytes IS NOT OLD.bytes BEGIN
    UPDATE recordingTotal SET bytes = bytes - OLD.bytes WHERE location = OLD.location;
    INSERT INTO recordingTotal (location, bytes) VALUES (NEW.location, NEW.bytes)
    ON CONFLICT (location) DO UPDATE SET bytes = bytes + excluded.bytes;
END

-- migration: recording-index-v3
-- The retention page orders ties of end by path: with path in the index a page is read
-- in order and stops at its limit instead of sorting every row of the archive.
DROP INDEX recordingRetentionOrder;
CREATE INDEX recordingRetentionOrder ON recordingSegment (location, eventProtected, end, path) WHERE end IS NOT NULL
