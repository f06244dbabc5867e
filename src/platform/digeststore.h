#pragma once
// The file the digest cache keeps: an SQLite database in WAL mode, so that the window and
// several command lines can read it while one of them writes. Rows are keyed by file system and
// inode; each carries a sum over its fields, so a damaged page that SQLite itself cannot see is
// still found.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace sifterra {

// What the cache knows of one file, as it was when it was read.
struct TStoredDigests {
    uint64_t Volume = 0;
    uint64_t Inode = 0;
    int64_t Size = 0;
    int64_t MtimeNs = 0;
    int64_t CtimeNs = 0;
    bool HasFirst = false;  // First: the digest of the first block
    bool HasWhole = false;  // Sha256: the digest of the whole content
    bool HasMd5 = false;    // Md5 too (a content no other file had when read may lack it)
    uint8_t First[16] = {};
    uint8_t Md5[16] = {};
    uint8_t Sha256[32] = {};
    int32_t Seen = 0;  // day (since the epoch) the file was last met
};

class TDigestStore {
public:
    enum class TStatus { Ok, Busy, Damaged, Failed };
    // How a store file was found when it was prepared.
    enum class TState { Ready, Newer, SetAside, Unusable };

    // Makes `file` ready for connections: created (with its folder) when missing; a file that
    // is no store of ours, or damaged, renamed to "<file>.damaged" first and a new one made; a
    // store of a newer format left as it is. `detail` receives the reason of SetAside and
    // Unusable. Waits for a writer of another program at most the busy timeout.
    static TState Prepare(const QString& file, QString& detail);
    // Renames a damaged store (and its -wal and -shm) out of the way.
    static bool SetAside(const QString& file);

    // A connection to a prepared store; null when it cannot be opened.
    static std::unique_ptr<TDigestStore> Connect(const QString& file);
    ~TDigestStore();
    TDigestStore(const TDigestStore&) = delete;
    TDigestStore& operator=(const TDigestStore&) = delete;

    // Looks up each (volume, inode) in one read transaction; found[i] receives the row of
    // keys[i], or nothing.
    TStatus Find(const std::vector<std::pair<uint64_t, uint64_t>>& keys,
                 std::vector<std::optional<TStoredDigests>>& found);
    // Writes the rows in one transaction, each replacing the row of its file.
    TStatus Write(const std::vector<TStoredDigests>& rows);
    // Sets the day rows were last met.
    TStatus Touch(const std::vector<std::pair<uint64_t, uint64_t>>& keys, int32_t day);
    // Drops rows not met since `oldestDay`, then the longest unmet ones while the rows take
    // more than `maxBytes`. Cost: the rows dropped (the day is indexed), no scan.
    TStatus Prune(int32_t oldestDay, int64_t maxBytes);

    // The format this program writes (PRAGMA user_version).
    static constexpr int kFormat = 1;

private:
    explicit TDigestStore(sqlite3* db) : FDb(db) {}
    TStatus Exec(const char* sql);
    TStatus Prepared(sqlite3_stmt*& stmt, const char* sql);
    TStatus WriteEach(sqlite3_stmt*& stmt, const char* sql, size_t count,
                      const std::function<void(size_t)>& bind);
    static TStatus StatusOf(int code);

    sqlite3* FDb;
    sqlite3_stmt* FFind = nullptr;
    sqlite3_stmt* FAny = nullptr;
    sqlite3_stmt* FWrite = nullptr;
    sqlite3_stmt* FTouch = nullptr;
};

}  // namespace sifterra
