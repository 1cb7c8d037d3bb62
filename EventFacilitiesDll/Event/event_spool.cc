#include "Event/event_spool.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>

#include "Event/spool_file_check.h"
#include "infUtilities/log_message.h"
#include "pcm.h"

namespace fmzt {
namespace {

constexpr const char* kSourceFile = "EventFacilitiesDll/Event";
// Marks an SQLite file as a spool ("FZSP"): any other SQLite database at
// the path is not taken for one.
constexpr int kApplicationId = 0x465A5350;

// The spool's tables. Version 1 added the retry time and last failure of
// each event and the dead letters; an older spool is brought up to it when
// opened.
constexpr int kSchemaVersion = 1;
constexpr const char* kSchema =
    "CREATE TABLE spooled_event ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " data_source TEXT NOT NULL,"
    " event_id TEXT NOT NULL,"
    " object_name TEXT NOT NULL,"
    " object_key TEXT NOT NULL,"
    " object_verb TEXT NOT NULL,"
    " priority TEXT NOT NULL,"
    " comment TEXT NOT NULL,"
    " change_time INTEGER NOT NULL,"
    " tries INTEGER NOT NULL,"
    " next_try_ms INTEGER NOT NULL DEFAULT 0,"
    " last_failure TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX spooled_event_source ON spooled_event (data_source, id);"
    "CREATE TABLE replay_lease ("
    " slot INTEGER PRIMARY KEY CHECK (slot = 1),"
    " owner TEXT NOT NULL,"
    " until_ms INTEGER NOT NULL);";
constexpr const char* kDeadLetterSchema =
    "CREATE TABLE dead_letter ("
    " id INTEGER PRIMARY KEY,"
    " data_source TEXT NOT NULL,"
    " event_id TEXT NOT NULL,"
    " object_name TEXT NOT NULL,"
    " object_key TEXT NOT NULL,"
    " object_verb TEXT NOT NULL,"
    " priority TEXT NOT NULL,"
    " comment TEXT NOT NULL,"
    " change_time INTEGER NOT NULL,"
    " tries INTEGER NOT NULL,"
    " next_try_ms INTEGER NOT NULL,"
    " last_failure TEXT NOT NULL,"
    " dead_time INTEGER NOT NULL);";
constexpr const char* kUpgradeToVersion1 =
    "ALTER TABLE spooled_event ADD COLUMN next_try_ms INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE spooled_event ADD COLUMN last_failure TEXT NOT NULL DEFAULT '';";

constexpr const char* kColumns =
    "id, data_source, event_id, object_name, object_key, object_verb, priority, comment, change_time, tries, "
    "next_try_ms, last_failure";

// A failure of the spool. A bad file is no spool (or a damaged one) and
// is moved aside; a refused one is not the user's own and is left alone.
class SpoolError : public std::runtime_error {
public:
    enum class Kind { kFailed, kBad, kRefused };
    SpoolError(const std::string& what, Kind kind) : std::runtime_error(what), kind_(kind) {}
    SpoolError(const std::string& what, bool bad) : SpoolError(what, bad ? Kind::kBad : Kind::kFailed) {}
    bool bad() const { return kind_ == Kind::kBad; }
    bool refused() const { return kind_ == Kind::kRefused; }

private:
    Kind kind_;
};

void check(int rc, sqlite3* db, const char* doing) {
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) {
        return;
    }
    const int primary = rc & 0xff;
    throw SpoolError(std::string(doing) + ": " + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)),
                     primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB);
}

// One prepared statement, finalized when it goes.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        check(sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr), db, "prepare");
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, std::string_view text) {
        check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT),
              db_, "bind");
        return *this;
    }
    Statement& bind(int index, int64_t value) {
        check(sqlite3_bind_int64(stmt_, index, value), db_, "bind");
        return *this;
    }
    // True while a row is there.
    bool step() {
        const int rc = sqlite3_step(stmt_);
        check(rc, db_, "step");
        return rc == SQLITE_ROW;
    }
    int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
    std::string text(int column) const {
        const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        return value != nullptr
                   ? std::string(value, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                   : std::string();
    }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// A statement refused for what the file's tables are (a missing or
// doubled table or column), or a damaged file.
bool isSchemaError(int rc) {
    const int primary = rc & 0xff;
    return primary == SQLITE_ERROR || primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// The first column of the first row of a query, the query finished.
int64_t singleInteger(sqlite3* db, const char* sql) {
    Statement query(db, sql);
    query.step();
    return query.integer(0);
}

void execute(sqlite3* db, const char* sql) {
    check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, "execute");
}

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// This host's name, to tell whether a lease's owner runs here.
std::string hostName() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

std::string processOwnerName() {
    std::random_device random;
    return hostName() + " " + std::to_string(getpid()) + " " + std::to_string(random());
}

// "<path>.bad-YYYYMMDD-HHMMSS", with "-N" behind when that name is taken.
std::string asideName(const std::string& path) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = path + ".bad-" + stamp;
    std::string name = base;
    struct stat ignored {};
    for (int n = 2; lstat(name.c_str(), &ignored) == 0; ++n) {
        name = base + "-" + std::to_string(n);
    }
    return name;
}

SpooledEvent readEvent(const Statement& row) {
    SpooledEvent e;
    e.id = row.integer(0);
    e.dataSource = row.text(1);
    e.eventId = row.text(2);
    e.objName = row.text(3);
    e.objKey = row.text(4);
    e.objVerb = row.text(5);
    e.priority = row.text(6);
    e.comment = row.text(7);
    e.changeTime = static_cast<std::time_t>(row.integer(8));
    e.tries = static_cast<int>(row.integer(9));
    e.nextTryMs = row.integer(10);
    e.lastFailure = row.text(11);
    return e;
}

// The owner of a lease is "<host> <pid> <nonce>". One whose process is gone
// from this host holds nothing: the lease is free at once instead of when
// it runs out.
bool ownerIsGone(const std::string& owner) {
    const std::size_t first = owner.find(' ');
    const std::size_t second = owner.find(' ', first == std::string::npos ? first : first + 1);
    if (first == std::string::npos || second == std::string::npos || owner.substr(0, first) != hostName()) {
        return false;
    }
    const std::string pidText = owner.substr(first + 1, second - first - 1);
    if (pidText.empty() || pidText.size() > 9 ||
        pidText.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const auto pid = static_cast<pid_t>(std::stol(pidText));
    return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
}

// Runs work inside one write transaction, rolled back when it throws.
template <typename Work>
void inTransaction(sqlite3* db, Work work) {
    execute(db, "BEGIN IMMEDIATE");
    try {
        work();
        execute(db, "COMMIT");
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

}  // namespace

std::string localTimeText(std::time_t time) {
    std::tm local{};
    localtime_r(&time, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

EventSpool::EventSpool(std::string path) : path_(std::move(path)) {}

EventSpool::~EventSpool() {
    if (openedBy_ == getpid()) {
        closeFile();
    }
}

void EventSpool::closeFile() {
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

bool EventSpool::ensureOpen(bool create) {
    if (db_ != nullptr && openedBy_ != getpid()) {
        // A forked child never uses its parent's handle, nor closes it: the
        // parent still works with it.
        db_ = nullptr;
    }
    // lstat: a link put in the file's place is a new file, judged anew.
    struct stat now {};
    const bool exists = lstat(path_.c_str(), &now) == 0;
    if (db_ != nullptr && exists && now.st_dev == device_ && now.st_ino == inode_) {
        return true;
    }
    if (db_ != nullptr) {
        closeFile();
    }
    if (!exists && !create) {
        return false;
    }
    openFile(create);
    return true;
}

void EventSpool::openFile(bool create) {
    // The file is judged on a descriptor opened without following links,
    // and SQLite then opens the same path without following links either;
    // the descriptor is held until SQLite's file is known to be the one
    // judged. Made here rather than by SQLite, which would make it readable
    // by all; its journal takes the same permissions.
    const OpenedSpoolFile file = openSpoolFile(path_, create);
    if (file.fd < 0) {
        throw SpoolError(file.error, file.refused ? SpoolError::Kind::kRefused : SpoolError::Kind::kFailed);
    }
    if (openedBy_ != getpid()) {
        openedBy_ = getpid();
        owner_ = processOwnerName();
    }
    const int rc =
        sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
        const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        closeFile();
        throw SpoolError("cannot open " + path_ + ": " + why, false);
    }
    struct stat opened {};
    if (lstat(path_.c_str(), &opened) != 0 || opened.st_dev != file.info.st_dev ||
        opened.st_ino != file.info.st_ino) {
        closeFile();
        throw SpoolError(path_ + " was replaced while it was opened", SpoolError::Kind::kRefused);
    }
    device_ = opened.st_dev;
    inode_ = opened.st_ino;
    sqlite3_busy_timeout(db_, kSpoolBusyTimeoutMs);
    try {
        checkSpoolFile();
    } catch (const SpoolError& failure) {
        // A bad file stays open until it is moved aside; any other failure
        // leaves the spool closed, to be opened and checked again.
        if (!failure.bad()) {
            closeFile();
        }
        throw;
    }
}

void EventSpool::checkSpoolFile() {
    // Each query is finished before the next statement: a connection that
    // still holds a read and asks for the write lock while another does the
    // same is refused at once, without waiting out the busy timeout.
    const int64_t id = singleInteger(db_, "PRAGMA application_id");
    if (id == kApplicationId) {
        if (singleInteger(db_, "SELECT count(*) FROM sqlite_master WHERE name = 'spooled_event'") != 1) {
            throw SpoolError(path_ + " is marked as a spool but holds no spooled events table", true);
        }
        if (singleInteger(db_, "PRAGMA user_version") < kSchemaVersion) {
            upgradeSchema();
        }
        requireSpoolTables();
        return;
    }
    if (id != 0) {
        throw SpoolError(path_ + " is an SQLite database of another program", true);
    }
    // A new file, unless another SQLite database is there. Another process
    // may be making the same new spool: the write transaction orders them,
    // and the second finds the marker in place.
    execute(db_, "BEGIN IMMEDIATE");
    try {
        const bool unmarked = singleInteger(db_, "PRAGMA application_id") == 0;
        if (unmarked && singleInteger(db_, "SELECT count(*) FROM sqlite_master") != 0) {
            throw SpoolError(path_ + " is an SQLite database of another program", true);
        }
        if (unmarked) {
            execute(db_, kSchema);
            execute(db_, kDeadLetterSchema);
            execute(db_, ("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
            execute(db_, ("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
        }
        execute(db_, "COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void EventSpool::requireSpoolTables() {
    // A file marked as a spool whose tables lack what the statements read
    // would fail every operation for good; it is no spool.
    for (const std::string& query : {std::string("SELECT ") + kColumns + " FROM spooled_event",
                                     std::string("SELECT ") + kColumns + ", dead_time FROM dead_letter",
                                     std::string("SELECT slot, owner, until_ms FROM replay_lease")}) {
        sqlite3_stmt* statement = nullptr;
        const int rc = sqlite3_prepare_v2(db_, query.c_str(), -1, &statement, nullptr);
        const std::string why = sqlite3_errmsg(db_);
        sqlite3_finalize(statement);
        if (rc != SQLITE_OK) {
            // A busy or unreadable file says nothing about its tables.
            const bool bad = isSchemaError(rc);
            throw SpoolError(
                path_ +
                    (bad ? " is marked as a spool but its tables are not a spool's: " : " cannot be read: ") +
                    why,
                bad);
        }
    }
}

void EventSpool::upgradeSchema() {
    // Another process may be upgrading the same file: the write transaction
    // orders them, and the second finds the version in place.
    inTransaction(db_, [&] {
        if (singleInteger(db_, "PRAGMA user_version") >= kSchemaVersion) {
            return;
        }
        try {
            execute(db_, kUpgradeToVersion1);
            execute(db_, kDeadLetterSchema);
        } catch (const SpoolError& failure) {
            if (isSchemaError(sqlite3_errcode(db_))) {
                throw SpoolError(
                    path_ + " is marked as a spool but its tables are not a spool's: " + failure.what(),
                    true);
            }
            throw;
        }
        execute(db_, ("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
    });
}

void EventSpool::moveAside(const std::string& why) {
    // Moved only while the path still names the file judged bad: another
    // process may have moved it already and started a new spool there.
    struct stat now {};
    const bool same = stat(path_.c_str(), &now) == 0 && now.st_dev == device_ && now.st_ino == inode_;
    closeFile();
    if (!same) {
        return;
    }
    const std::string aside = asideName(path_);
    if (std::rename(path_.c_str(), aside.c_str()) != 0) {
        throw SpoolError("cannot move " + path_ + " aside to " + aside + ": " + std::strerror(errno), false);
    }
    // A journal left beside it belongs to the old file, not to a new spool.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        std::rename((path_ + suffix).c_str(), (aside + suffix).c_str());
    }
    logMessage(PIN_ERR_LEVEL_ERROR, kSourceFile, __LINE__, kPipelineMessageSize,
               "EVENT SPOOL MOVED ASIDE : |%s| is not a valid spool (%s); it is now |%s| and a new "
               "spool starts",
               path_.c_str(), why.c_str(), aside.c_str());
}

// Runs work on the open file, answering false with lastError() on
// failure. A file found to be no spool is moved aside once, and the work
// runs again on a new one.
template <typename Work>
bool EventSpool::guarded(bool create, Work work) {
    error_.clear();
    refused_ = false;
    for (int attempt = 1;; ++attempt) {
        try {
            if (!ensureOpen(create)) {
                return work(false);
            }
            return work(true);
        } catch (const SpoolError& failure) {
            error_ = failure.what();
            refused_ = failure.refused();
            if (!failure.bad() || attempt > 1 || db_ == nullptr) {
                return false;
            }
            try {
                moveAside(failure.what());
            } catch (const SpoolError& moveFailure) {
                error_ = moveFailure.what();
                return false;
            }
        } catch (const std::exception& failure) {
            error_ = failure.what();
            return false;
        }
    }
}

bool EventSpool::add(const SpooledEvent& event) {
    return guarded(true, [&](bool) {
        Statement insert(
            db_,
            "INSERT INTO spooled_event (data_source, event_id, object_name, object_key, "
            "object_verb, priority, comment, change_time, tries) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1)");
        insert.bind(1, event.dataSource)
            .bind(2, event.eventId)
            .bind(3, event.objName)
            .bind(4, event.objKey)
            .bind(5, event.objVerb)
            .bind(6, event.priority)
            .bind(7, event.comment)
            .bind(8, static_cast<int64_t>(event.changeTime));
        insert.step();
        return true;
    });
}

std::optional<std::vector<SpooledEvent>> EventSpool::oldest(std::optional<std::string_view> dataSource,
                                                            int limit) {
    std::vector<SpooledEvent> events;
    const bool ok = guarded(false, [&](bool open) {
        // A file moved aside after a first attempt read part of it holds
        // nothing any more.
        events.clear();
        if (!open) {
            return true;
        }
        const std::string sql = std::string("SELECT ") + kColumns + " FROM spooled_event" +
                                (dataSource ? " WHERE data_source = ?2" : "") + " ORDER BY id LIMIT ?1";
        Statement query(db_, sql.c_str());
        query.bind(1, static_cast<int64_t>(limit));
        if (dataSource) {
            query.bind(2, *dataSource);
        }
        while (query.step()) {
            events.push_back(readEvent(query));
        }
        return true;
    });
    return ok ? std::optional(std::move(events)) : std::nullopt;
}

std::optional<std::vector<SpoolDepth>> EventSpool::waiting() {
    std::vector<SpoolDepth> depths;
    const bool ok = guarded(false, [&](bool open) {
        depths.clear();
        if (open) {
            Statement query(
                db_,
                "SELECT data_source, COUNT(*), MIN(change_time) FROM spooled_event GROUP BY data_source");
            while (query.step()) {
                depths.push_back(
                    {query.text(0), query.integer(1), static_cast<std::time_t>(query.integer(2))});
            }
        }
        return true;
    });
    return ok ? std::optional(std::move(depths)) : std::nullopt;
}

std::optional<bool> EventSpool::holdsEventsFor(std::string_view dataSource) {
    bool holds = false;
    const bool read = guarded(false, [&](bool open) {
        if (open) {
            Statement query(db_, "SELECT 1 FROM spooled_event WHERE data_source = ? LIMIT 1");
            query.bind(1, dataSource);
            holds = query.step();
        }
        return true;
    });
    return read ? std::optional(holds) : std::nullopt;
}

bool EventSpool::remove(int64_t id) {
    return guarded(false, [&](bool open) {
        if (!open) {
            return false;
        }
        Statement erase(db_, "DELETE FROM spooled_event WHERE id = ?");
        erase.bind(1, id).step();
        return sqlite3_changes(db_) == 1;
    });
}

EventSpool::Claim EventSpool::claimReplay(std::chrono::seconds lease) {
    bool claimed = false;
    const bool done = guarded(false, [&](bool open) {
        if (!open) {
            throw SpoolError(path_ + " does not exist", false);
        }
        inTransaction(db_, [&] {
            const int64_t now = nowMs();
            Statement holder(db_, "SELECT owner, until_ms FROM replay_lease WHERE slot = 1");
            const bool held = holder.step();
            const std::string owner = held ? holder.text(0) : std::string();
            claimed = !held || holder.integer(1) <= now || owner == owner_ || ownerIsGone(owner);
            if (!claimed) {
                return;
            }
            Statement claim(db_,
                            "INSERT OR REPLACE INTO replay_lease (slot, owner, until_ms) VALUES (1, ?1, ?2)");
            claim.bind(1, owner_).bind(
                2, now + std::chrono::duration_cast<std::chrono::milliseconds>(lease).count());
            claim.step();
        });
        return true;
    });
    if (!done) {
        return Claim::kFailed;
    }
    return claimed ? Claim::kClaimed : Claim::kHeldByAnother;
}

std::optional<std::vector<SpooledEvent>> EventSpool::dueEvents(std::string_view dataSource, int64_t nowMs,
                                                               int limit) {
    std::vector<SpooledEvent> events;
    const bool ok = guarded(false, [&](bool open) {
        events.clear();
        if (!open) {
            return true;
        }
        const std::string sql = std::string("SELECT ") + kColumns +
                                " FROM spooled_event WHERE data_source = ?1 AND next_try_ms <= ?2 "
                                "ORDER BY id LIMIT ?3";
        Statement query(db_, sql.c_str());
        query.bind(1, dataSource).bind(2, nowMs).bind(3, static_cast<int64_t>(limit));
        while (query.step()) {
            events.push_back(readEvent(query));
        }
        return true;
    });
    return ok ? std::optional(std::move(events)) : std::nullopt;
}

std::optional<std::set<SpooledObject>> EventSpool::objectsWaitingForRetry(std::string_view dataSource,
                                                                          int64_t nowMs) {
    std::set<SpooledObject> objects;
    const bool ok = guarded(false, [&](bool open) {
        objects.clear();
        if (!open) {
            return true;
        }
        Statement query(db_,
                        "SELECT DISTINCT object_name, object_key FROM spooled_event "
                        "WHERE data_source = ?1 AND next_try_ms > ?2");
        query.bind(1, dataSource).bind(2, nowMs);
        while (query.step()) {
            objects.insert({query.text(0), query.text(1)});
        }
        return true;
    });
    return ok ? std::optional(std::move(objects)) : std::nullopt;
}

std::optional<std::string> EventSpool::keepEventId(int64_t id, const std::string& eventId) {
    std::string kept;
    const bool ok = guarded(false, [&](bool open) {
        if (!open) {
            return false;
        }
        Statement keep(db_, "UPDATE spooled_event SET event_id = ?1 WHERE id = ?2 AND event_id = ''");
        keep.bind(1, eventId).bind(2, id).step();
        Statement read(db_, "SELECT event_id FROM spooled_event WHERE id = ?");
        read.bind(1, id);
        if (!read.step()) {
            error_ = "event " + std::to_string(id) + " is no longer in the spool " + path_;
            return false;
        }
        kept = read.text(0);
        return true;
    });
    return ok ? std::optional(kept) : std::nullopt;
}

bool EventSpool::noteFailure(int64_t id, const std::string& failure, int64_t nextTryMs) {
    return guarded(false, [&](bool open) {
        if (!open) {
            return false;
        }
        Statement update(db_,
                         "UPDATE spooled_event SET tries = tries + 1, last_failure = ?1, next_try_ms = ?2 "
                         "WHERE id = ?3");
        update.bind(1, failure).bind(2, nextTryMs).bind(3, id).step();
        return sqlite3_changes(db_) == 1;
    });
}

bool EventSpool::moveToDeadLetters(int64_t id) {
    return guarded(false, [&](bool open) {
        if (!open) {
            return false;
        }
        bool moved = false;
        inTransaction(db_, [&] {
            Statement copy(db_, (std::string("INSERT INTO dead_letter SELECT ") + kColumns +
                                 ", ?2 FROM spooled_event WHERE id = ?1")
                                    .c_str());
            copy.bind(1, id).bind(2, static_cast<int64_t>(std::time(nullptr))).step();
            moved = sqlite3_changes(db_) == 1;
            Statement erase(db_, "DELETE FROM spooled_event WHERE id = ?");
            erase.bind(1, id).step();
        });
        return moved;
    });
}

std::optional<std::vector<DeadLetter>> EventSpool::deadLetters() {
    std::vector<DeadLetter> letters;
    const bool ok = guarded(false, [&](bool open) {
        letters.clear();
        if (!open) {
            return true;
        }
        Statement query(
            db_, (std::string("SELECT ") + kColumns + ", dead_time FROM dead_letter ORDER BY id").c_str());
        while (query.step()) {
            letters.push_back({readEvent(query), static_cast<std::time_t>(query.integer(12))});
        }
        return true;
    });
    return ok ? std::optional(std::move(letters)) : std::nullopt;
}

bool EventSpool::sendBack(int64_t id) {
    return guarded(false, [&](bool open) {
        if (!open) {
            return false;
        }
        bool moved = false;
        inTransaction(db_, [&] {
            // Back in its old place, with its tries counted afresh.
            Statement copy(
                db_,
                "INSERT INTO spooled_event (id, data_source, event_id, object_name, object_key, "
                "object_verb, priority, comment, change_time, tries, next_try_ms, last_failure) "
                "SELECT id, data_source, event_id, object_name, object_key, object_verb, priority, "
                "comment, change_time, 0, 0, last_failure FROM dead_letter WHERE id = ?");
            copy.bind(1, id).step();
            moved = sqlite3_changes(db_) == 1;
            Statement erase(db_, "DELETE FROM dead_letter WHERE id = ?");
            erase.bind(1, id).step();
        });
        return moved;
    });
}

void EventSpool::releaseReplay() {
    // Leaves lastError() as it was: the caller may still want to say why a
    // replay ended. A lease not released runs out by itself.
    if (db_ == nullptr || openedBy_ != getpid()) {
        return;
    }
    try {
        Statement release(db_, "UPDATE replay_lease SET until_ms = 0 WHERE owner = ?");
        release.bind(1, owner_).step();
    } catch (const SpoolError&) {
    }
}

}  // namespace fmzt
