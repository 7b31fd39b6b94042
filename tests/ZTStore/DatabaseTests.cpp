// The SQLite access layer against real files in WAL mode.
#include "ZTStore/Database.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <latch>
#include <thread>

#include "StoreTestSupport.hpp"
#include "ZTStore/DatabaseError.hpp"
#include "ZTStore/Migrator.hpp"

namespace zt {
namespace {

// Runs the database layer against real SQLite files, and in one test against memory, checking
// transactions, snapshots, locking, value binding, error codes and migrations. Tests pass
// callbacks to write, which commits when the callback returns and rolls back when it throws, and
// to read, which sees one fixed snapshot. Item turns a row into a value by column name, with NULL
// kept apart from empty. The fixture gives each test its own directory, and threads are steered
// with promises and latches where the order of events matters.
struct Item {
    std::int64_t id;
    std::optional<std::string> name;
    std::optional<Bytes> data;
    static Item decode(const Row& row) {
        return {row.int64("id"), row.optionalText("name"), row.optionalBlob("data")};
    }
};

class DatabaseTest : public ::testing::Test {
  protected:
    // Always the same file, so a test that closes its database and calls this again sees what was
    // stored before.
    std::unique_ptr<Database> open(DatabaseConfiguration configuration = {}) {
        auto db = Database::openPool(dir / "test.sqlite", std::move(configuration));
        return db;
    }
    // The id is an INTEGER PRIMARY KEY, so SQLite assigns it when an insert leaves it out.
    void createItems(Database& db) {
        db.write([](Connection& c) {
            c.execute("CREATE TABLE IF NOT EXISTS item (id INTEGER PRIMARY KEY, name TEXT, data BLOB)");
        });
    }
    // Goes through read, so on a file database it sees committed rows only.
    std::int64_t count(Database& db) {
        return db.read([](Connection& c) { return *c.fetchInt64("SELECT count(*) FROM item"); });
    }

    // Belongs to the fixture and so outlives the databases a test body opens, which close before
    // the directory goes away.
    test::TemporaryDirectory dir;
};

// Returns the result code of the DatabaseError that f throws. Codes can be extended ones, so
// callers that care only about the primary code mask with 0xff. Any other exception passes through
// and fails the test; if nothing is thrown, the failure is recorded and 0 is returned.
int expectError(const std::function<void()>& f) {
    try {
        f();
    } catch (const DatabaseError& error) {
        return error.resultCode();
    }
    ADD_FAILURE() << "expected a DatabaseError";
    return 0;
}

TEST_F(DatabaseTest, EveryFileConnectionRunsInWalWithNormalSyncAndForeignKeys) {
    std::atomic<int> prepared{0};
    DatabaseConfiguration configuration;
    // mmap_size belongs to a connection and not to the file, so reading it back below shows that
    // the hook ran on that very connection.
    configuration.prepareDatabase.push_back([&](Connection& c) {
        c.execute("PRAGMA mmap_size = 536870912");
        ++prepared;
    });
    auto db = open(configuration);
    const auto settings = [](Connection& c) {
        return std::vector<std::string>{*c.fetchText("PRAGMA journal_mode"),
                                        std::to_string(*c.fetchInt64("PRAGMA synchronous")),
                                        std::to_string(*c.fetchInt64("PRAGMA foreign_keys")),
                                        std::to_string(*c.fetchInt64("PRAGMA mmap_size"))};
    };
    const std::vector<std::string> expected{"wal", "1", "1", "536870912"};
    EXPECT_EQ(db->write(settings), expected);
    EXPECT_EQ(db->read(settings), expected);
    EXPECT_EQ(prepared.load(), 3);  // writer, checkpointer and one reader
    // SQLite removes both side files when the last connection closes, so they are looked for while
    // the pool is open.
    EXPECT_TRUE(std::filesystem::exists(dir / "test.sqlite-wal"));
    EXPECT_TRUE(std::filesystem::exists(dir / "test.sqlite-shm"));
    // Readers cannot write.
    createItems(*db);
    EXPECT_EQ(expectError([&] {
                  db->read([](Connection& c) { c.execute("INSERT INTO item (name) VALUES ('x')"); });
              }),
              SQLITE_READONLY);
}

TEST_F(DatabaseTest, WriteCommitsOnReturnAndLeavesNothingWhenItThrows) {
    auto db = open();
    createItems(*db);
    db->write([](Connection& c) { c.execute("INSERT INTO item (name) VALUES (?)", {"kept"}); });
    // The caller's own exception type comes out of write unchanged, after both inserts are undone.
    EXPECT_THROW(db->write([](Connection& c) {
        c.execute("INSERT INTO item (name) VALUES (?)", {"first"});
        c.execute("INSERT INTO item (name) VALUES (?)", {"second"});
        throw std::runtime_error("caller failed");
    }),
                 std::runtime_error);
    // A failing statement rolls back the statements before it in the same write.
    EXPECT_EQ(expectError([&] {
                  // The first insert of id 50 succeeds and the second breaks the primary key; a
                  // row 50 left behind would make the count below 2.
                  db->write([](Connection& c) {
                      c.execute("INSERT INTO item (id, name) VALUES (?, ?)", {50, "a"});
                      c.execute("INSERT INTO item (id, name) VALUES (?, ?)", {50, "b"});
                  });
              }),
              SQLITE_CONSTRAINT_PRIMARYKEY);
    EXPECT_EQ(count(*db), 1);
    // The writer is usable again and sees only the committed row.
    EXPECT_EQ(db->write([](Connection& c) { return *c.fetchInt64("SELECT count(*) FROM item"); }), 1);
}

TEST_F(DatabaseTest, NestedWriteOnOneThreadFailsInsteadOfDeadlocking) {
    auto db = open();
    createItems(*db);
    // The inner write would wait for a writer that its own thread holds, so it has to be refused
    // at once.
    EXPECT_EQ(expectError([&] { db->write([&](Connection&) { db->write([](Connection&) {}); }); }),
              SQLITE_MISUSE);
    // Shows that the refused call gave the writer back.
    db->write([](Connection& c) { c.execute("INSERT INTO item (name) VALUES ('after')"); });
    EXPECT_EQ(count(*db), 1);
}

TEST_F(DatabaseTest, ReaderKeepsItsSnapshotWhileAWriteIsInFlightAndAfterItCommits) {
    auto db = open();
    createItems(*db);
    db->write([](Connection& c) { c.execute("INSERT INTO item (name) VALUES ('one')"); });

    // The promises fix the order: the insert is done, the reader counts again, the commit is
    // allowed, the reader counts a third time.
    std::promise<void> writeStarted, readerChecked, writeMayCommit;
    std::thread writer([&] {
        db->write([&](Connection& c) {
            // Inserting before the signal means the write transaction already holds a change when
            // the reader looks. It cannot commit until writeMayCommit is set, so the reader's
            // first count is 1 whichever thread gets going first.
            c.execute("INSERT INTO item (name) VALUES ('two')");
            writeStarted.set_value();
            writeMayCommit.get_future().wait();
        });
    });
    std::vector<std::int64_t> seen;
    db->read([&](Connection& c) {
        seen.push_back(*c.fetchInt64("SELECT count(*) FROM item"));  // snapshot taken before the write began
        writeStarted.get_future().wait();
        seen.push_back(*c.fetchInt64("SELECT count(*) FROM item"));  // write in flight
        writeMayCommit.set_value();
        // Joining inside the read makes sure the commit has finished while the old snapshot is
        // still open.
        writer.join();
        seen.push_back(*c.fetchInt64("SELECT count(*) FROM item"));  // write committed
    });
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 1, 1}));
    // A new read takes a new snapshot and sees both rows.
    EXPECT_EQ(count(*db), 2);
    (void)readerChecked;
}

// After a burst of writes the log is emptied; a reader still on an older snapshot is not
// made to wait for it: the truncation gives up and the reader keeps what it sees.
TEST_F(DatabaseTest, TruncatingTheLogEmptiesItUnlessAReaderNeedsIt) {
    auto db = open();
    createItems(*db);
    const auto wal = dir / "test.sqlite-wal";
    // One transaction of 200 blobs of 4096 bytes, 819,200 bytes of data, which is why the log is
    // expected to pass 800,000.
    const auto fill = [&] {
        db->write([](Connection& c) {
            for (int i = 0; i < 200; ++i) c.execute("INSERT INTO item (data) VALUES (zeroblob(4096))");
        });
    };
    fill();
    ASSERT_GT(std::filesystem::file_size(wal), 800'000u);
    // With a wait of zero the call must succeed or give up at once.
    EXPECT_TRUE(db->truncateLog(std::chrono::milliseconds(0)));
    EXPECT_EQ(std::filesystem::file_size(wal), 0u);

    fill();
    db->read([&](Connection& c) {
        // This first query fixes the snapshot at 400 rows, from two fills.
        const auto before = c.fetchInt64("SELECT count(*) FROM item");
        // The third fill adds changes newer than the open snapshot. The reader still depends on
        // the older state, so the log cannot be emptied and the call returns false.
        std::thread other([&] {
            fill();
            EXPECT_FALSE(db->truncateLog(std::chrono::milliseconds(0)));
        });
        other.join();
        EXPECT_EQ(c.fetchInt64("SELECT count(*) FROM item"), before);
    });
    // Three fills of 200 rows; giving up on the truncation lost none of them.
    EXPECT_EQ(count(*db), 600);
    EXPECT_TRUE(db->truncateLog(std::chrono::milliseconds(0)));
    EXPECT_EQ(std::filesystem::file_size(wal), 0u);
    // Truncating from inside a write on the same thread is refused, as a nested write is.
    EXPECT_EQ(
        expectError([&] { db->write([&](Connection&) { db->truncateLog(std::chrono::milliseconds(0)); }); }),
        SQLITE_MISUSE);
}

TEST_F(DatabaseTest, FiveReadersAndOneWriterRunTogetherAndEverySnapshotIsConsistent) {
    auto db = open();
    db->write([](Connection& c) {
        c.execute("CREATE TABLE account (id INTEGER PRIMARY KEY, balance INTEGER NOT NULL)");
        // Ten accounts of 100 make 1000, the total that each transfer must preserve and each
        // reader must see.
        for (int i = 0; i < 10; ++i) c.execute("INSERT INTO account (balance) VALUES (100)");
    });
    // More threads than the pool has readers, so some have to wait for one to come free.
    constexpr int readerThreads = 8;
    constexpr int transfers = 300;
    std::atomic<int> active{0}, mostActive{0}, inconsistent{0}, reads{0};
    std::atomic<bool> done{false};
    // Sized to the reader limit, so it opens only when that many reads are in progress together.
    std::latch allReading(db->maximumReaderCount());

    std::vector<std::thread> threads;
    for (int t = 0; t < readerThreads; ++t) {
        threads.emplace_back([&, t] {
            bool counted = false;
            // Continues until the writer is done and at least 50 reads were made, so a fast writer
            // cannot end the test with hardly any reads.
            while (!done.load() || reads.load() < 50) {
                db->read([&](Connection& c) {
                    const int now = ++active;
                    int seenMost = mostActive.load();
                    // Raises the maximum without a lock: a failed exchange reloads seenMost, and
                    // the loop ends once another thread has stored a value at least as high.
                    while (now > seenMost && !mostActive.compare_exchange_weak(seenMost, now)) {
                    }
                    // Only threads numbered below the limit take part, and each just once, since
                    // counting the latch below zero is undefined. They block inside read, so a
                    // pool that served fewer readers at a time would hang here.
                    if (!counted && t < db->maximumReaderCount()) {
                        counted = true;
                        allReading.count_down();
                        allReading.wait();  // the first five hold readers at once
                    }
                    const auto sum = *c.fetchInt64("SELECT sum(balance) FROM account");
                    // The writer may commit between the two queries; both must still come from the
                    // same snapshot.
                    const auto again = *c.fetchInt64("SELECT sum(balance) FROM account");
                    if (sum != 1000 || again != 1000) ++inconsistent;
                    ++reads;
                    --active;
                });
            }
        });
    }
    std::thread writer([&] {
        for (int i = 0; i < transfers; ++i) {
            db->write([&](Connection& c) {
                // With i = 0, 7 moves from account 1 to account 4; with i = 9, from 10 to 3. The
                // two ids always differ. Between the statements the total is 993, which a reader
                // would see if the write were not atomic.
                c.execute("UPDATE account SET balance = balance - 7 WHERE id = ?", {1 + i % 10});
                c.execute("UPDATE account SET balance = balance + 7 WHERE id = ?", {1 + (i + 3) % 10});
            });
        }
        done = true;
    });
    writer.join();
    for (auto& t : threads) t.join();
    EXPECT_EQ(inconsistent.load(), 0);
    // Equality checks both sides: the limit was reached and never exceeded.
    EXPECT_EQ(mostActive.load(), db->maximumReaderCount());
    EXPECT_EQ(db->read([](Connection& c) { return *c.fetchInt64("SELECT sum(balance) FROM account"); }),
              1000);
}

TEST_F(DatabaseTest, WriterWaitsForAnotherProcessHoldingTheWriteLock) {
    auto db = open();
    createItems(*db);
    // A second, independent pool on the same file stands in for another process.
    auto other = Database::openPool(dir / "test.sqlite");
    std::promise<void> locked;
    std::thread holder([&] {
        other->write([&](Connection& c) {
            // The insert takes the file's write lock, so the signal after it means the lock is
            // really held.
            c.execute("INSERT INTO item (name) VALUES ('other')");
            locked.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        });
    });
    locked.get_future().wait();
    // Starts while the other pool holds the lock for about 150 ms. It must wait, because a busy
    // error would escape here and fail the test.
    db->write([](Connection& c) { c.execute("INSERT INTO item (name) VALUES ('ours')"); });
    holder.join();
    EXPECT_EQ(count(*db), 2);
}

TEST_F(DatabaseTest, ScriptsConsumeArgumentsInOrderAndCountsMustMatch) {
    auto db = open();
    createItems(*db);
    db->write([](Connection& c) {
        // One argument list serves both statements: the first takes 1 and "first", the second
        // takes the remaining 2.
        c.execute(
            "INSERT INTO item (id, name) VALUES (?, ?);\n  INSERT INTO item (id, name) VALUES (?, 'fixed');",
            {1, "first", 2});
    });
    const auto items =
        db->read([](Connection& c) { return c.fetchAll<Item>("SELECT * FROM item ORDER BY id"); });
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].name, "first");
    EXPECT_EQ(items[1].name, "fixed");
    // Two placeholders with one value, then no placeholder with one value: both mismatches give
    // the same range error.
    const auto tooFew = expectError([&] { db->write([](Connection& c) { c.execute("SELECT ?, ?", {1}); }); });
    EXPECT_EQ(tooFew, SQLITE_RANGE);
    const auto tooMany = expectError([&] { db->write([](Connection& c) { c.execute("SELECT 1", {1}); }); });
    EXPECT_EQ(tooMany, SQLITE_RANGE);
    EXPECT_EQ(expectError([&] { db->write([](Connection& c) { c.execute("SELEC nonsense"); }); }) & 0xff,
              SQLITE_ERROR);
}

TEST_F(DatabaseTest, TextAndBlobsKeepEveryByteAndEmptyIsNotNull) {
    auto db = open();
    createItems(*db);
    // The length 38 covers the NUL inside the text and the literal's own closing one, with a
    // four-byte emoji after them. Code that stopped at a NUL would lose the rest.
    const std::string tricky =
        std::string("quote ' \" ; -- DROP TABLE item; \0 nul", 38) + "\xF0\x9F\x93\xB7";
    const Bytes binary{0x00, 0xFF, 0x00, 0x27, 0x3B};
    db->write([&](Connection& c) {
        c.execute("INSERT INTO item (id, name, data) VALUES (?, ?, ?)", {1, tricky, binary});
        // SQLite stores NULL when it is handed a null pointer, which an empty buffer may have, so
        // zero-length values need their own check.
        c.execute("INSERT INTO item (id, name, data) VALUES (?, ?, ?)", {2, std::string(), Bytes{}});
        c.execute("INSERT INTO item (id, name, data) VALUES (?, ?, ?)", {3, nullptr, nullptr});
    });
    const auto items =
        db->read([](Connection& c) { return c.fetchAll<Item>("SELECT * FROM item ORDER BY id"); });
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].name, tricky);
    EXPECT_EQ(items[0].data, binary);
    EXPECT_EQ(items[1].name, std::string());
    EXPECT_EQ(items[1].data, Bytes{});
    EXPECT_FALSE(items[2].name);
    EXPECT_FALSE(items[2].data);
    // Only the item table is listed: the DROP TABLE in the text was stored as data and not run.
    EXPECT_EQ(db->read([](Connection& c) { return *c.fetchInt64("SELECT count(*) FROM sqlite_schema"); }), 1);
}

TEST_F(DatabaseTest, ValuesOverTheLengthLimitAreATypedErrorAndRollBack) {
    DatabaseConfiguration configuration;
    // Lowers the limit to 1,048,576 bytes on each connection, so that the test gets by with small
    // values.
    configuration.prepareDatabase.push_back(
        [](Connection& c) { sqlite3_limit(c.handle(), SQLITE_LIMIT_LENGTH, 1 << 20); });
    auto db = open(configuration);
    createItems(*db);
    // 524,288 bytes, half the limit; the value below exceeds the limit by a single byte.
    const Bytes atLimit(1 << 19, 0xAB);
    const Bytes overLimit((1 << 20) + 1, 0xCD);
    db->write([&](Connection& c) { c.execute("INSERT INTO item (data) VALUES (?)", {atLimit}); });
    EXPECT_EQ(expectError([&] {
                  db->write([&](Connection& c) {
                      // This row is accepted first, so the final count of 1 shows that it was
                      // rolled back with the oversized one.
                      c.execute("INSERT INTO item (name) VALUES ('before')");
                      c.execute("INSERT INTO item (data) VALUES (?)", {overLimit});
                  });
              }),
              SQLITE_TOOBIG);
    EXPECT_EQ(expectError([&] {
                  db->write([&](Connection& c) {
                      c.execute("INSERT INTO item (name) VALUES (?)", {std::string((1 << 20) + 1, 'x')});
                  });
              }),
              SQLITE_TOOBIG);
    EXPECT_EQ(count(*db), 1);
}

TEST_F(DatabaseTest, RequiredColumnsThatAreNullOrMistypedMakeTheQueryThrow) {
    auto db = open();
    createItems(*db);
    // Leaves data NULL and puts text in name, which sets up the failures below.
    db->write([](Connection& c) { c.execute("INSERT INTO item (id, name) VALUES (1, 'x')"); });
    struct NeedsData {
        // blob demands a value, whereas the optionalBlob used by Item accepts NULL.
        static NeedsData decode(const Row& row) {
            (void)row.blob("data");
            return {};
        }
    };
    struct NeedsMissingColumn {
        static NeedsMissingColumn decode(const Row& row) {
            (void)row.int64("absent");
            return {};
        }
    };
    struct NameAsInteger {
        // SQLite itself would turn the text 'x' into 0; int64 must report the mismatch instead.
        static NameAsInteger decode(const Row& row) {
            (void)row.int64("name");
            return {};
        }
    };
    EXPECT_EQ(
        expectError([&] { db->read([](Connection& c) { c.fetchAll<NeedsData>("SELECT * FROM item"); }); }),
        SQLITE_MISMATCH);
    EXPECT_EQ(expectError([&] {
                  db->read([](Connection& c) { c.fetchAll<NeedsMissingColumn>("SELECT * FROM item"); });
              }),
              SQLITE_MISMATCH);
    EXPECT_EQ(expectError(
                  [&] { db->read([](Connection& c) { c.fetchAll<NameAsInteger>("SELECT * FROM item"); }); }),
              SQLITE_MISMATCH);
    // The reader is returned and usable after the failure.
    EXPECT_EQ(count(*db), 1);
}

TEST_F(DatabaseTest, CachedQueriesReadColumnsByNameAfterTheSchemaChanges) {
    auto db = open();
    db->write([](Connection& c) {
        c.execute("CREATE TABLE item (id INTEGER PRIMARY KEY, name TEXT, data BLOB)");
        c.execute("INSERT INTO item (id, name, data) VALUES (1, 'old', x'01')");
    });
    // The SQL stays the same between calls, so the second call can meet the statement prepared by
    // the first.
    const auto readAll = [&] {
        return db->read([](Connection& c) { return c.fetchAll<Item>("SELECT * FROM item"); });
    };
    ASSERT_EQ(readAll().at(0).name, "old");  // the reader now holds the prepared "SELECT *"
    // Another version moves the column: the old one keeps its place under a new name.
    db->write([](Connection& c) {
        // The columns become id, legacyName, data, name. Reading by the old position would return
        // "old" from the second column, and only a fresh lookup by name finds "new" in the last.
        c.execute("ALTER TABLE item RENAME COLUMN name TO legacyName");
        c.execute("ALTER TABLE item ADD COLUMN name TEXT");
        c.execute("UPDATE item SET name = 'new'");
    });
    const auto items = readAll();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, "new");
    EXPECT_EQ(items[0].data, (Bytes{0x01}));
}

TEST_F(DatabaseTest, OpeningSomethingThatIsNotAHealthyDatabaseIsATypedError) {
    {
        std::ofstream(dir / "text.sqlite") << std::string(8192, 'z');
        EXPECT_EQ(expectError([&] { Database::openPool(dir / "text.sqlite"); }), SQLITE_NOTADB);
    }
    {
        // The pool closes at the end of this block. SQLite then moves the log into the main file,
        // so the bytes overwritten below are the ones the next open reads.
        auto db = Database::openPool(dir / "damaged.sqlite");
        createItems(*db);
        db->write([](Connection& c) {
            for (int i = 0; i < 200; ++i)
                c.execute("INSERT INTO item (name) VALUES (?)", {std::string(100, 'n')});
        });
    }
    {
        // Destroy the schema page but keep the 100-byte header.
        std::fstream file(dir / "damaged.sqlite", std::ios::in | std::ios::out | std::ios::binary);
        // 100 bytes of header and 3996 of garbage fill 4096 bytes, SQLite's default page size. The
        // intact header still identifies the file as a database, so the damage shows only when the
        // schema is read.
        file.seekp(100);
        const std::string garbage(3996, '\x7F');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    // Opening must already fail, before any query is made; either primary code is accepted.
    const int damaged = expectError([&] { Database::openPool(dir / "damaged.sqlite"); });
    EXPECT_TRUE((damaged & 0xff) == SQLITE_CORRUPT || (damaged & 0xff) == SQLITE_NOTADB) << damaged;
    // The parent folder is not created on demand.
    EXPECT_EQ(expectError([&] { Database::openPool(dir / "missing-folder" / "x.sqlite"); }) & 0xff,
              SQLITE_CANTOPEN);
    std::filesystem::create_directory(dir / "folder.sqlite");
    // A directory in place of the file must raise a DatabaseError, but which code it carries is
    // left open.
    EXPECT_NE(expectError([&] { Database::openPool(dir / "folder.sqlite"); }), 0);
}

TEST_F(DatabaseTest, InMemoryDatabaseIsPrivateSerialAndWritesNoFile) {
    auto db = Database::openInMemory();
    auto other = Database::openInMemory();
    createItems(*db);
    db->write([](Connection& c) { c.execute("INSERT INTO item (name) VALUES ('x')"); });
    EXPECT_EQ(count(*db), 1);
    EXPECT_THROW(count(*other), DatabaseError);  // no such table: nothing shared
    EXPECT_EQ(db->read([](Connection& c) { return *c.fetchInt64("PRAGMA foreign_keys"); }), 1);
    // Even a read inside a write is refused here, instead of waiting for the thread's own write to
    // end.
    EXPECT_EQ(expectError([&] { db->write([&](Connection&) { count(*db); }); }), SQLITE_MISUSE);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                db->write([](Connection& c) { c.execute("INSERT INTO item (name) VALUES ('y')"); });
                (void)count(*db);
            }
        });
    }
    for (auto& t : threads) t.join();
    // Four threads with 50 inserts each, plus the row inserted at the start.
    EXPECT_EQ(count(*db), 201);
}

TEST_F(DatabaseTest, MigratorAppliesEachMigrationOnceInOrderAndSkipsUnknownRecordedOnes) {
    Migrator first;
    first.registerMigration("a", "CREATE TABLE a (x);");
    // Two statements in one migration: running it twice would either fail on the table or leave a
    // second row.
    first.registerMigration("b", "CREATE TABLE b (x);\nINSERT INTO b VALUES (1);");
    {
        // The block closes the database, so the later open has to learn from the file which
        // migrations ran.
        auto db = open();
        first.migrate(*db);
        first.migrate(*db);  // nothing runs twice
        EXPECT_EQ(Migrator::appliedIdentifiers(*db), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(db->read([](Connection& c) { return *c.fetchInt64("SELECT count(*) FROM b"); }), 1);
        // A newer version recorded a migration we do not know.
        db->write([](Connection& c) {
            c.execute("CREATE TABLE future (x)");
            // Written straight into the migrator's own table, as if another program had applied
            // it.
            c.execute("INSERT INTO schemaMigration (identifier) VALUES ('from-the-future')");
        });
    }
    // The copy keeps a and b, so only c is new to the file.
    Migrator second = first;
    second.registerMigration("c", "CREATE TABLE c (x)");
    auto db = open();
    second.migrate(*db);
    // The unknown entry stays where it was, and c is recorded after it.
    EXPECT_EQ(Migrator::appliedIdentifiers(*db),
              (std::vector<std::string>{"a", "b", "from-the-future", "c"}));
    EXPECT_EQ(db->read([](Connection& c) { return *c.fetchInt64("SELECT count(*) FROM b"); }), 1);
}

TEST_F(DatabaseTest, FailingMigrationLeavesEarlierOnesRecordedAndNothingOfItself) {
    Migrator migrator;
    migrator.registerMigration("good", "CREATE TABLE good (x)");
    // The first statement succeeds and the second fails because good already exists, so table half
    // must be rolled back with it.
    migrator.registerMigration("bad", "CREATE TABLE half (x);\nCREATE TABLE good (x);");
    migrator.registerMigration("never", "CREATE TABLE never (x)");
    auto db = open();
    // The run stops at the failing migration; the one registered after it is not tried.
    EXPECT_THROW(migrator.migrate(*db), DatabaseError);
    EXPECT_EQ(Migrator::appliedIdentifiers(*db), (std::vector<std::string>{"good"}));
    EXPECT_EQ(db->read([](Connection& c) {
        return *c.fetchInt64("SELECT count(*) FROM sqlite_schema WHERE name IN ('half', 'never')");
    }),
              0);
    // A repeated identifier is refused on registration, before any database is involved.
    EXPECT_THROW(migrator.registerMigration("good", "SELECT 1"), DatabaseError);
}

}  // namespace
}  // namespace zt
