#include "platform/digeststore.h"

#include "platform/text8.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

namespace sifterra {

namespace {

// Marks the file as ours (PRAGMA application_id): another program's database at our name is
// set aside, not read.
constexpr int32_t kApplicationId = 0x53667472;
// How long a connection waits for another program's write before it gives up on a batch
// (the batch is not kept); short, so that a stopped search never waits long for it.
constexpr int kBusyMs = 1000;

const char kSchema[] =
    "CREATE TABLE digests(volume INTEGER NOT NULL, inode INTEGER NOT NULL,"
    " size INTEGER NOT NULL, mtime INTEGER NOT NULL, ctime INTEGER NOT NULL,"
    " first BLOB, md5 BLOB, sha256 BLOB, seen INTEGER NOT NULL, sum INTEGER NOT NULL,"
    " PRIMARY KEY(volume, inode)) WITHOUT ROWID;"
    "CREATE INDEX digests_seen ON digests(seen);";

uint32_t BigEndian(const uint8_t* p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

// FNV-1a over every field but the day: a row whose bytes changed under SQLite does not match.
class TRowSum {
public:
    void Add(const void* data, size_t n)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; ++i)
            FSum = (FSum ^ p[i]) * 0x100000001b3ULL;
    }
    template <class T>
    void Add(T value)
    {
        Add(&value, sizeof value);
    }
    int64_t Value() const { return int64_t(FSum); }

private:
    uint64_t FSum = 0xcbf29ce484222325ULL;
};

int64_t SumOf(const TStoredDigests& d)
{
    TRowSum sum;
    sum.Add(d.Volume);
    sum.Add(d.Inode);
    sum.Add(d.Size);
    sum.Add(d.MtimeNs);
    sum.Add(d.CtimeNs);
    sum.Add(uint8_t(d.HasFirst));
    sum.Add(uint8_t(d.HasWhole));
    sum.Add(uint8_t(d.HasMd5));
    if (d.HasFirst)
        sum.Add(d.First, sizeof d.First);
    if (d.HasMd5)
        sum.Add(d.Md5, sizeof d.Md5);
    if (d.HasWhole)
        sum.Add(d.Sha256, sizeof d.Sha256);
    return sum.Value();
}

// What the first 100 bytes of an existing file say: an empty file is a store not yet made.
// Short: the header counts more pages than the file holds, which is damage, or another
// program's checkpoint that has written the first page and not yet the last.
enum class THeader { Fine, Short, Newer, Damaged };
THeader ReadHeader(const QString& file, QString& detail)
{
    QFile f(file);
    if (!f.exists() || f.size() == 0)
        return THeader::Fine;
    if (!f.open(QIODevice::ReadOnly)) {
        detail = f.errorString();
        return THeader::Damaged;
    }
    const QByteArray head = f.read(100);
    if (head.size() < 100 || !head.startsWith(QByteArrayLiteral("SQLite format 3\0"))) {
        detail = QStringLiteral("not a database");
        return THeader::Damaged;
    }
    const auto* h = reinterpret_cast<const uint8_t*>(head.constData());
    const uint32_t pageSize = BigEndian(h + 16, 2) == 1 ? 65536 : BigEndian(h + 16, 2);
    const uint32_t pages = BigEndian(h + 28, 4);
    // The page count is valid while the change counter matches the version it was valid for.
    if (pages != 0 && BigEndian(h + 24, 4) == BigEndian(h + 92, 4) &&
        int64_t(pages) * pageSize > f.size()) {
        detail = QStringLiteral("the file is shorter than its pages");
        return THeader::Short;
    }
    const int32_t appId = int32_t(BigEndian(h + 68, 4));
    if (appId != 0 && appId != kApplicationId) {
        detail = QStringLiteral("another program's database");
        return THeader::Damaged;
    }
    return int32_t(BigEndian(h + 60, 4)) > TDigestStore::kFormat ? THeader::Newer : THeader::Fine;
}

int64_t IntOf(sqlite3* db, const char* sql, int& code)
{
    sqlite3_stmt* stmt = nullptr;
    int64_t value = 0;
    code = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (code == SQLITE_OK) {
        code = sqlite3_step(stmt);
        if (code == SQLITE_ROW) {
            value = sqlite3_column_int64(stmt, 0);
            code = SQLITE_OK;
        }
    }
    sqlite3_finalize(stmt);
    return value;
}

// Changing the journal mode gives up at once where another connection writes, without the
// busy handler: it is retried here for as long as the handler would wait.
int ExecWaiting(sqlite3* db, const char* sql)
{
    constexpr int kStepMs = 5;
    for (int waited = 0;; waited += kStepMs) {
        const int code = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        if ((code & 0xff) != SQLITE_BUSY || waited >= kBusyMs)
            return code;
        sqlite3_sleep(kStepMs);
    }
}

bool IsDamage(int code)
{
    code &= 0xff;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB || code == SQLITE_FORMAT;
}

sqlite3* OpenDb(const QString& file, int flags)
{
    // Many workers read at once: no global lock around each allocation for statistics.
    static const bool configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    (void)configured;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(ToNativePath(file).constData(), &db, flags | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyMs);
    // No waits for the disk: a power cut can only lose rows (those files are read again) or
    // leave pages that do not read back, which the row sums and SQLite's own checks find, and
    // the store is set aside. A row that reads back is a true statement about a file.
    sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    return db;
}

// One attempt at making an existing or new file ready; a damaged one is left to the caller.
TDigestStore::TState TryPrepare(const QString& file, QString& detail, bool& damaged)
{
    damaged = false;
    const THeader header = ReadHeader(file, detail);
    switch (header) {
    case THeader::Newer:
        return TDigestStore::TState::Newer;
    case THeader::Damaged:
        damaged = true;
        return TDigestStore::TState::Unusable;
    case THeader::Short:
    case THeader::Fine:
        break;
    }
    sqlite3* db = OpenDb(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!db) {
        detail = QStringLiteral("cannot open the file");
        return TDigestStore::TState::Unusable;
    }
    int code = SQLITE_OK;
    auto finish = [&](TDigestStore::TState state) {
        if (code != SQLITE_OK) {
            damaged = IsDamage(code);
            detail = QString::fromUtf8(sqlite3_errmsg(db));
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        sqlite3_close(db);
        return state;
    };
    // What the file holds, read before anything is written to it: another program's database
    // and a newer format are left as they are. Read in one transaction: another program may be
    // making the store meanwhile, and a look before its commit and one after would describe a
    // file that never was.
    int64_t version = 0;
    int64_t appId = 0;
    int64_t objects = 0;
    auto identify = [&] {
        version = IntOf(db, "PRAGMA user_version", code);
        appId = code == SQLITE_OK ? IntOf(db, "PRAGMA application_id", code) : 0;
        objects = code == SQLITE_OK ? IntOf(db, "SELECT count(*) FROM sqlite_master", code) : 0;
        return code == SQLITE_OK;
    };
    auto ours = [&] { return appId == kApplicationId && version == TDigestStore::kFormat; };
    auto empty = [&] { return appId == 0 && version == 0 && objects == 0; };
    code = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    if (code != SQLITE_OK || !identify())
        return finish(TDigestStore::TState::Unusable);
    // A short file is told from a checkpoint under way by reading every page as of now.
    if (header == THeader::Short) {
        const int64_t problems = IntOf(db, "SELECT count(*) FROM pragma_quick_check(1)"
                                           " WHERE quick_check<>'ok'", code);
        if (code != SQLITE_OK)
            return finish(TDigestStore::TState::Unusable);
        if (problems != 0) {
            damaged = true;
            return finish(TDigestStore::TState::Unusable);
        }
    }
    code = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (code != SQLITE_OK)
        return finish(TDigestStore::TState::Unusable);
    detail.clear();
    if (version > TDigestStore::kFormat)
        return finish(TDigestStore::TState::Newer);
    if (!ours() && !empty()) {
        damaged = true;
        detail = QStringLiteral("not a digest cache of this program");
        return finish(TDigestStore::TState::Unusable);
    }
    // WAL is kept in the file once set; it needs a write, which a read-only folder refuses.
    code = ExecWaiting(db, "PRAGMA journal_mode=WAL");
    if (code == SQLITE_OK)
        code = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    // Another program may have made it since it was read.
    if (code != SQLITE_OK || !identify())
        return finish(TDigestStore::TState::Unusable);
    if (ours()) {
        code = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        return finish(code == SQLITE_OK ? TDigestStore::TState::Ready
                                        : TDigestStore::TState::Unusable);
    }
    if (!empty()) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return finish(TDigestStore::TState::Unusable);
    }
    const QByteArray create =
        QByteArray(kSchema) + "PRAGMA application_id=" + QByteArray::number(kApplicationId) +
        ";PRAGMA user_version=" + QByteArray::number(TDigestStore::kFormat) + ";COMMIT";
    code = sqlite3_exec(db, create.constData(), nullptr, nullptr, nullptr);
    return finish(code == SQLITE_OK ? TDigestStore::TState::Ready : TDigestStore::TState::Unusable);
}

}  // namespace

bool TDigestStore::SetAside(const QString& file)
{
    const QString aside = file + QStringLiteral(".damaged");
    bool ok = true;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const QByteArray from = ToNativePath(file + QLatin1String(suffix));
        const QByteArray to = ToNativePath(aside + QLatin1String(suffix));
        if (std::rename(from.constData(), to.constData()) != 0 && errno != ENOENT) {
            // A -shm or -wal left behind would be read as part of the new store.
            ok = false;
        }
    }
    return ok;
}

TDigestStore::TState TDigestStore::Prepare(const QString& file, QString& detail)
{
    if (!QDir().mkpath(QFileInfo(file).path())) {
        detail = QStringLiteral("cannot create the folder");
        return TState::Unusable;
    }
    bool damaged = false;
    TState state = TryPrepare(file, detail, damaged);
    if (!damaged)
        return state;
    const QString reason = detail;
    if (!SetAside(file)) {
        detail = reason + QStringLiteral("; it could not be set aside");
        return TState::Unusable;
    }
    state = TryPrepare(file, detail, damaged);
    detail = reason;
    return state == TState::Ready ? TState::SetAside : TState::Unusable;
}

std::unique_ptr<TDigestStore> TDigestStore::Connect(const QString& file)
{
    sqlite3* db = OpenDb(file, SQLITE_OPEN_READWRITE);
    if (!db)
        return nullptr;
    std::unique_ptr<TDigestStore> store(new TDigestStore(db));
    // Pages are read through a mapping: connections share the system's copy instead of each
    // its own.
    store->Exec("PRAGMA mmap_size=1073741824");
    return store;
}

TDigestStore::~TDigestStore()
{
    sqlite3_finalize(FFind);
    sqlite3_finalize(FAny);
    sqlite3_finalize(FWrite);
    sqlite3_finalize(FTouch);
    sqlite3_close(FDb);
}

TDigestStore::TStatus TDigestStore::StatusOf(int code)
{
    switch (code & 0xff) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
        return TStatus::Ok;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return TStatus::Busy;
    default:
        return IsDamage(code) ? TStatus::Damaged : TStatus::Failed;
    }
}

TDigestStore::TStatus TDigestStore::Exec(const char* sql)
{
    return StatusOf(sqlite3_exec(FDb, sql, nullptr, nullptr, nullptr));
}

TDigestStore::TStatus TDigestStore::Prepared(sqlite3_stmt*& stmt, const char* sql)
{
    if (stmt)
        return TStatus::Ok;
    return StatusOf(sqlite3_prepare_v3(FDb, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr));
}

TDigestStore::TStatus TDigestStore::Find(const std::vector<std::pair<uint64_t, uint64_t>>& keys,
                                         std::vector<std::optional<TStoredDigests>>& found)
{
    found.assign(keys.size(), std::nullopt);
    // Rows of one file system from an inode on, in key order: sorted keys are met by stepping
    // forward, which costs a fraction of a seek from the root for each.
    TStatus status = Prepared(FFind, "SELECT inode, size, mtime, ctime, first, md5, sha256, seen,"
                                     " sum FROM digests WHERE volume=?1 AND inode>=?2"
                                     " ORDER BY inode");
    if (status == TStatus::Ok)
        status = Prepared(FAny, "SELECT 1 FROM digests WHERE volume=? LIMIT 1");
    if (status == TStatus::Ok)
        status = Exec("BEGIN");
    if (status != TStatus::Ok)
        return status;
    std::vector<uint32_t> order(keys.size());
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // In the store's order: its integers are signed, so an inode past 2^63 comes first.
    auto signedKey = [&](uint32_t i) {
        return std::pair(int64_t(keys[i].first), int64_t(keys[i].second));
    };
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return signedKey(a) < signedKey(b); });

    // A file system never searched before (a first search) costs one look, not one per file.
    auto known = [&](uint64_t volume) {
        sqlite3_bind_int64(FAny, 1, int64_t(volume));
        const int code = sqlite3_step(FAny);
        sqlite3_reset(FAny);
        if (code != SQLITE_ROW && code != SQLITE_DONE)
            status = StatusOf(code);
        return code == SQLITE_ROW;
    };
    // Rows stepped over on the way to a key before it is sought instead: the walk never costs
    // more than a few rows and one seek a key, however sparse the keys are among the rows.
    constexpr int kMostSkipped = 8;
    size_t k = 0;
    while (k < order.size() && status == TStatus::Ok) {
        const uint64_t volume = keys[order[k]].first;
        size_t end = k;
        while (end < order.size() && keys[order[end]].first == volume)
            ++end;
        if (!known(volume)) {
            k = end;
            continue;
        }
        bool atRow = false;  // the statement stands on a row; false past the last one
        auto seek = [&](int64_t inode) {
            sqlite3_reset(FFind);
            sqlite3_bind_int64(FFind, 1, int64_t(volume));
            sqlite3_bind_int64(FFind, 2, inode);
        };
        auto step = [&] {
            const int code = sqlite3_step(FFind);
            atRow = code == SQLITE_ROW;
            if (code != SQLITE_ROW && code != SQLITE_DONE)
                status = StatusOf(code);
        };
        seek(int64_t(keys[order[k]].second));
        step();
        for (; k < end && status == TStatus::Ok; ++k) {
            const int64_t inode = int64_t(keys[order[k]].second);
            if (k > 0 && keys[order[k - 1]] == keys[order[k]]) {
                found[order[k]] = found[order[k - 1]];  // one file named twice
                continue;
            }
            for (int skipped = 0; atRow && sqlite3_column_int64(FFind, 0) < inode;) {
                if (++skipped > kMostSkipped) {
                    seek(inode);
                    skipped = 0;
                }
                step();
            }
            if (!atRow || status != TStatus::Ok)
                continue;  // no row at or past it: a miss, and so is every key after it
            if (sqlite3_column_int64(FFind, 0) != inode)
                continue;
            TStoredDigests d;
            d.Volume = volume;
            d.Inode = uint64_t(inode);
            d.Size = sqlite3_column_int64(FFind, 1);
            d.MtimeNs = sqlite3_column_int64(FFind, 2);
            d.CtimeNs = sqlite3_column_int64(FFind, 3);
            // A blob of another length than its digest's is a damaged row.
            auto blob = [&](int column, uint8_t* to, int bytes, bool& has) {
                if (sqlite3_column_type(FFind, column) == SQLITE_NULL)
                    return true;
                if (sqlite3_column_bytes(FFind, column) != bytes)
                    return false;
                std::memcpy(to, sqlite3_column_blob(FFind, column), size_t(bytes));
                has = true;
                return true;
            };
            bool hasSha = false;
            const bool wellFormed = blob(4, d.First, 16, d.HasFirst) &&
                                    blob(5, d.Md5, 16, d.HasMd5) && blob(6, d.Sha256, 32, hasSha) &&
                                    (hasSha || !d.HasMd5);
            d.HasWhole = hasSha;
            d.Seen = int32_t(sqlite3_column_int64(FFind, 7));
            if (!wellFormed || sqlite3_column_int64(FFind, 8) != SumOf(d))
                status = TStatus::Damaged;
            else
                found[order[k]] = d;
            step();
        }
        sqlite3_reset(FFind);
        k = end;
    }
    sqlite3_reset(FFind);
    Exec(status == TStatus::Ok ? "COMMIT" : "ROLLBACK");
    if (status != TStatus::Ok)
        found.assign(keys.size(), std::nullopt);
    return status;
}

// Runs `stmt` once for each of `count` bindings, all in one write transaction.
TDigestStore::TStatus TDigestStore::WriteEach(sqlite3_stmt*& stmt, const char* sql, size_t count,
                                              const std::function<void(size_t)>& bind)
{
    TStatus status = Prepared(stmt, sql);
    if (status == TStatus::Ok)
        status = Exec("BEGIN IMMEDIATE");
    if (status != TStatus::Ok)
        return status;
    for (size_t i = 0; i < count && status == TStatus::Ok; ++i) {
        bind(i);
        status = StatusOf(sqlite3_step(stmt));
        sqlite3_reset(stmt);
    }
    if (status == TStatus::Ok)
        status = Exec("COMMIT");
    if (status != TStatus::Ok)
        Exec("ROLLBACK");
    return status;
}

TDigestStore::TStatus TDigestStore::Write(const std::vector<TStoredDigests>& rows)
{
    return WriteEach(FWrite, "INSERT OR REPLACE INTO digests VALUES(?,?,?,?,?,?,?,?,?,?)",
                     rows.size(), [&](size_t i) {
                         const TStoredDigests& d = rows[i];
                         sqlite3_bind_int64(FWrite, 1, int64_t(d.Volume));
                         sqlite3_bind_int64(FWrite, 2, int64_t(d.Inode));
                         sqlite3_bind_int64(FWrite, 3, d.Size);
                         sqlite3_bind_int64(FWrite, 4, d.MtimeNs);
                         sqlite3_bind_int64(FWrite, 5, d.CtimeNs);
                         if (d.HasFirst)
                             sqlite3_bind_blob(FWrite, 6, d.First, 16, SQLITE_STATIC);
                         else
                             sqlite3_bind_null(FWrite, 6);
                         if (d.HasMd5)
                             sqlite3_bind_blob(FWrite, 7, d.Md5, 16, SQLITE_STATIC);
                         else
                             sqlite3_bind_null(FWrite, 7);
                         if (d.HasWhole)
                             sqlite3_bind_blob(FWrite, 8, d.Sha256, 32, SQLITE_STATIC);
                         else
                             sqlite3_bind_null(FWrite, 8);
                         sqlite3_bind_int64(FWrite, 9, d.Seen);
                         sqlite3_bind_int64(FWrite, 10, SumOf(d));
                     });
}

TDigestStore::TStatus TDigestStore::Touch(const std::vector<std::pair<uint64_t, uint64_t>>& keys,
                                          int32_t day)
{
    return WriteEach(FTouch, "UPDATE digests SET seen=? WHERE volume=? AND inode=?", keys.size(),
                     [&](size_t i) {
                         sqlite3_bind_int64(FTouch, 1, day);
                         sqlite3_bind_int64(FTouch, 2, int64_t(keys[i].first));
                         sqlite3_bind_int64(FTouch, 3, int64_t(keys[i].second));
                     });
}

TDigestStore::TStatus TDigestStore::Prune(int32_t oldestDay, int64_t maxBytes)
{
    sqlite3_stmt* stmt = nullptr;
    TStatus status =
        StatusOf(sqlite3_prepare_v2(FDb, "DELETE FROM digests WHERE seen < ?", -1, &stmt, nullptr));
    if (status == TStatus::Ok) {
        sqlite3_bind_int64(stmt, 1, oldestDay);
        status = StatusOf(sqlite3_step(stmt));
    }
    sqlite3_finalize(stmt);
    if (status != TStatus::Ok)
        return status;
    // The pages in use, less the free ones, tell the size without counting the rows.
    int code = SQLITE_OK;
    const int64_t pages = IntOf(FDb, "PRAGMA page_count", code);
    const int64_t free = code == SQLITE_OK ? IntOf(FDb, "PRAGMA freelist_count", code) : 0;
    const int64_t pageSize = code == SQLITE_OK ? IntOf(FDb, "PRAGMA page_size", code) : 0;
    if (code != SQLITE_OK)
        return StatusOf(code);
    const int64_t used = (pages - free) * pageSize;
    if (used <= maxBytes)
        return TStatus::Ok;
    // About a hundred bytes a row: the excess and a tenth more, the longest unmet first.
    constexpr int64_t kRowBytes = 100;
    const int64_t drop = (used - maxBytes) / kRowBytes + maxBytes / kRowBytes / 10;
    status =
        StatusOf(sqlite3_prepare_v2(FDb,
                                    "DELETE FROM digests WHERE (volume, inode) IN"
                                    " (SELECT volume, inode FROM digests ORDER BY seen LIMIT ?)",
                                    -1, &stmt, nullptr));
    if (status == TStatus::Ok) {
        sqlite3_bind_int64(stmt, 1, drop);
        status = StatusOf(sqlite3_step(stmt));
    }
    sqlite3_finalize(stmt);
    return status;
}

}  // namespace sifterra
