// The digest cache: through the real sifterra-cli, what each run prints and which files it
// opened, for each way a kept digest could mislead a search; and the store's pruning.
#include "clirun.h"
#include "listparse.h"
#include "platform/digeststore.h"
#include "platform/text8.h"
#include "testtree.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <ftw.h>
#include <functional>
#include <memory>
#include <set>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace sifterra;
using namespace sifterra::test;

namespace {

// A cache home of the test's own: the environment the program runs in.
struct TCacheHome {
    QTemporaryDir Dir;
    QString Folder() const { return Dir.path() + QStringLiteral("/sifterra"); }
    QString File() const { return Folder() + QStringLiteral("/digests.db"); }
    QProcessEnvironment Env() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CACHE_HOME"), Dir.path());
        return env;
    }
};

// The duplicates list of a tree with its MD5 column, quietly.
QStringList DupArgs(const TTestTree& t) { return {"-q", "-d", "-f", "csv", t.Root()}; }

QByteArray Md5Text(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper();
}

// What the program prints without any cache: what every run with one must print too.
QByteArray Truth(const TTestTree& t)
{
    const TRun r =
        RunCli(QStringList{"--no-cache"} + DupArgs(t), QProcessEnvironment::systemEnvironment());
    EXPECT_EQ(r.Code, 0);
    return r.Out;
}

// Counts the opens of files (not folders) under a tree while it lives.
class TOpenWatch {
public:
    explicit TOpenWatch(const TTestTree& t) : FFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        const QByteArray root = t.NativeRoot();
        Watch(root);
        QDir dir(t.Root());
        for (const QString& sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            Watch(ToNativePath(dir.filePath(sub)));
    }
    ~TOpenWatch() { ::close(FFd); }
    int FileOpens()
    {
        alignas(struct inotify_event) char buf[65536];
        int opens = 0;
        for (ssize_t n; (n = ::read(FFd, buf, sizeof buf)) > 0;) {
            for (char* p = buf; p < buf + n;) {
                const auto* e = reinterpret_cast<const struct inotify_event*>(p);
                if ((e->mask & IN_OPEN) && !(e->mask & IN_ISDIR))
                    ++opens;
                p += sizeof(struct inotify_event) + e->len;
            }
        }
        return opens;
    }

private:
    void Watch(const QByteArray& path) { ASSERT_GE(::inotify_add_watch(FFd, path, IN_OPEN), 0); }
    int FFd;
};

int64_t NowNs()
{
    struct timespec t {};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Waits until every file of the tree was last changed well before now: a file changed within
// the clock's step before a search looks at it is not kept (a later write in that step would
// leave the same times), so a fixture made a moment ago would never be cached.
void Settle(const TTestTree& t)
{
    static int64_t newest;
    newest = 0;
    ::nftw(
        t.NativeRoot().constData(),
        [](const char*, const struct stat* st, int, struct FTW*) {
            newest =
                std::max(newest, int64_t(st->st_ctim.tv_sec) * 1000000000 + st->st_ctim.tv_nsec);
            return 0;
        },
        16, FTW_PHYS);
    while (NowNs() < newest + 100000000)
        ::usleep(10000);
}

// Duplicates of every kind the digest phase meets: compared in rounds and in memory, with and
// without first blocks, hard links, empty files, and the MD5 collision pair, which must never
// become one set.
void MakeDuplicates(TTestTree& t)
{
    t.MakeDir("big");
    t.MakeDir("small");
    t.MakeDir("col");
    const QByteArray big = PatternBytes(300000, 1);
    QByteArray bigTail = big;
    bigTail[bigTail.size() - 1] = char(bigTail.back() ^ 1);  // same first block, other end
    t.WriteFile("big/a", big);
    t.WriteFile("big/b", big);
    t.WriteFile("big/c", bigTail);
    t.WriteFile("big/d", PatternBytes(300000, 2));
    t.WriteFile("small/x", PatternBytes(3000, 3));
    t.WriteFile("small/y", PatternBytes(3000, 3));
    t.WriteFile("small/z", PatternBytes(3000, 4));
    ASSERT_EQ(::link(ToNativePath(t.Path("small/x")), ToNativePath(t.Path("small/x2"))), 0);
    t.WriteFile("empty1", "");
    t.WriteFile("empty2", "");
    t.WriteFile("col/a.bin", CollisionFixture('a'));
    t.WriteFile("col/b.bin", CollisionFixture('b'));
    t.WriteFile("unique.txt", "no other file has this size");
}

TEST(DigestCache, SecondRunOpensNothingAndPrintsTheSame)
{
    TTestTree t;
    MakeDuplicates(t);
    Settle(t);
    TCacheHome home;
    const QByteArray truth = Truth(t);
    ASSERT_TRUE(truth.contains("\ta\t300000\t")) << truth.constData();
    EXPECT_FALSE(truth.contains("col/"));  // same MD5, other bytes: no set

    const TRun first = RunCli(DupArgs(t), home.Env());
    EXPECT_EQ(first.Code, 0);
    EXPECT_EQ(first.Err, QByteArray());
    EXPECT_EQ(first.Out, truth);
    ASSERT_TRUE(QFile::exists(home.File()));

    TOpenWatch watch(t);
    const TRun second = RunCli(DupArgs(t), home.Env());
    EXPECT_EQ(second.Code, 0);
    EXPECT_EQ(second.Err, QByteArray());
    EXPECT_EQ(second.Out, truth);  // the collision pair stays two contents from the cache too
    EXPECT_EQ(watch.FileOpens(), 0);

    // Every list format prints the same with the cache as without it.
    for (const QStringList& format : {QStringList{"-f", "json"}, QStringList{"-0"}}) {
        const QStringList args = QStringList{"-q", "-d"} + format + QStringList{t.Root()};
        EXPECT_EQ(RunCli(args, home.Env()).Out,
                  RunCli(QStringList{"--no-cache"} + args, home.Env()).Out);
    }
}

// Lists that show no MD5 (txt, -0) are made without one, and what such a run keeps lacks it:
// whichever format runs first, with or without the cache, every format shows the same sets, and
// csv the same MD5s as a run that never met a cache. Beside the usual kinds: a group larger than
// a worker opens at once (compared in rounds), and a collision pair as large as a side-by-side
// comparison.
TEST(DigestCache, EveryFormatShowsTheSameSetsWhetherOrNotTheMd5IsShown)
{
    TTestTree t;
    MakeDuplicates(t);
    t.MakeDir("rounds");
    for (int k = 0; k < 70; ++k)
        t.WriteFile("rounds/r" + QByteArray::number(k), PatternBytes(300001, uint32_t(k % 3)));
    const QByteArray tail = PatternBytes(400000, 5);
    t.WriteFile("col/big-a", CollisionFixture('a') + tail);
    t.WriteFile("col/big-b", CollisionFixture('b') + tail);
    t.WriteFile("col/big-b2", CollisionFixture('b') + tail);
    Settle(t);
    auto normal = [](TParsedSets sets) {
        for (auto& set : sets)
            std::sort(set.begin(), set.end());
        std::sort(sets.begin(), sets.end());
        return sets;
    };
    const QByteArray truth = Truth(t);
    const TParsedSets want = normal(ParseCsvSets(truth));
    ASSERT_EQ(want.size(), 7u) << truth.constData();

    struct TFormat {
        const char* Name;
        QStringList Args;
        TParsedSets (*Parse)(const QByteArray&);
    };
    const TFormat txt{"txt", {}, ParseTxtSets};
    const TFormat csv{"csv", {"-f", "csv"}, ParseCsvSets};
    const TFormat json{"json", {"-f", "json"}, ParseJsonSets};
    const TFormat print0{"-0", {"-0"}, ParsePrint0Sets};
    const std::vector<std::vector<TFormat>> orders = {
        {txt, txt, csv, json, print0}, {print0, csv, txt}, {csv, txt, json}};
    for (const bool cache : {true, false}) {
        for (const auto& order : orders) {
            TCacheHome home;
            for (const TFormat& f : order) {
                SCOPED_TRACE(std::string(f.Name) +
                             (cache ? " after " : " without a cache, after ") +
                             std::to_string(&f - order.data()) + " runs");
                const QStringList args = QStringList{"-q", "-d"} + f.Args + QStringList{t.Root()};
                const TRun r = RunCli(cache ? args : QStringList{"--no-cache"} + args, home.Env());
                EXPECT_EQ(r.Code, 0);
                EXPECT_EQ(r.Err, QByteArray());
                EXPECT_EQ(normal(f.Parse(r.Out)), want);
                if (f.Parse == ParseCsvSets) {
                    EXPECT_EQ(r.Out, truth);
                }
            }
        }
    }
}

// After a first run has kept every digest, the tree changes in a way that leaves some of the
// listing's facts as they were; the next run must print what a run without the cache prints.
TEST(DigestCache, AChangedFileIsReadAgain)
{
    struct TCase {
        const char* Name;
        std::function<void(TTestTree&)> Change;
        int Opens;  // files the second run must open
    };
    auto putTimesBack = [](TTestTree& t, const char* rel, const struct stat& was) {
        const struct timespec times[2] = {was.st_atim, was.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, ToNativePath(t.Path(rel)), times, 0), 0);
    };
    const std::vector<TCase> cases = {
        {"new bytes, same size, modification time put back",
         [&](TTestTree& t) {
             struct stat was {};
             ASSERT_EQ(::stat(ToNativePath(t.Path("big/b")), &was), 0);
             t.Rewrite("big/b", PatternBytes(300000, 9));
             putTimesBack(t, "big/b", was);
         },
         1},
        {"removed and made again with other bytes, same inode number and times",
         [&](TTestTree& t) {
             struct stat was {};
             ASSERT_EQ(::stat(ToNativePath(t.Path("small/y")), &was), 0);
             ASSERT_EQ(::unlink(ToNativePath(t.Path("small/y"))), 0);
             t.WriteFile("small/y", PatternBytes(3000, 4));  // now a copy of z, not of x
             putTimesBack(t, "small/y", was);
             struct stat now {};
             ASSERT_EQ(::stat(ToNativePath(t.Path("small/y")), &now), 0);
             if (now.st_ino != was.st_ino)
                 std::fprintf(stderr, "note: the file system gave a new inode number\n");
         },
         1},
        {"a new copy of a kept content",
         [&](TTestTree& t) { t.WriteFile("small/w", PatternBytes(3000, 3)); }, 1},
    };
    for (const TCase& c : cases) {
        TTestTree t;
        MakeDuplicates(t);
        Settle(t);
        TCacheHome home;
        EXPECT_EQ(RunCli(DupArgs(t), home.Env()).Out, Truth(t)) << c.Name;
        c.Change(t);
        TOpenWatch watch(t);
        const TRun after = RunCli(DupArgs(t), home.Env());
        EXPECT_EQ(after.Code, 0) << c.Name;
        EXPECT_EQ(watch.FileOpens(), c.Opens) << c.Name;
        EXPECT_EQ(after.Out, Truth(t)) << c.Name;
    }
}

// Two files of one content, each kept by a search of its own folder where no other file held
// it (so by its SHA-256 alone): a search of both finds the set, with its MD5, reading one.
TEST(DigestCache, CopiesKeptApartMakeASetWithItsMd5)
{
    TTestTree t;
    for (const QByteArray folder : {"p", "q"}) {
        t.MakeDir(folder);
        t.WriteFile(folder + "/same", PatternBytes(5000, 7));
        t.WriteFile(folder + "/other", PatternBytes(5000, folder == "p" ? 8 : 9));
    }
    Settle(t);
    TCacheHome home;
    for (const QByteArray folder : {"p", "q"}) {
        const TRun r = RunCli({"-q", "-d", t.Path(folder)}, home.Env());
        EXPECT_EQ(r.Out, QByteArray());
        EXPECT_EQ(r.Err, "No duplicate files found.\n");
    }
    TOpenWatch watch(t);
    const TRun both = RunCli(DupArgs(t), home.Env());
    EXPECT_EQ(watch.FileOpens(), 1);
    EXPECT_EQ(both.Out, Truth(t));
    EXPECT_TRUE(both.Out.contains(Md5Text(PatternBytes(5000, 7)))) << both.Out.constData();
}

// Many duplicates, enough for several digest jobs and batches of writes.
void MakeManyDuplicates(TTestTree& t)
{
    for (int i = 0; i < 8; ++i) {
        const QByteArray folder = "d" + QByteArray::number(i);
        t.MakeDir(folder);
        for (int k = 0; k < 60; ++k) {
            const QByteArray bytes = PatternBytes(100 + k * 997, uint32_t(k));
            t.WriteFile(folder + "/f" + QByteArray::number(k), bytes);
        }
    }
}

QString Scalar(const QString& file, const char* sql)
{
    sqlite3* db = nullptr;
    QString value;
    if (sqlite3_open_v2(ToNativePath(file), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return value;
}

void Exec(const QString& file, const char* sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(ToNativePath(file), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

TEST(DigestCache, TwoRunsAtOnceAreBothRightAndLeaveItWhole)
{
    TTestTree t;
    MakeManyDuplicates(t);
    Settle(t);
    TCacheHome home;
    const QByteArray truth = Truth(t);
    QProcess a, b;
    StartCli(a, DupArgs(t), home.Env());
    StartCli(b, DupArgs(t), home.Env());
    for (QProcess* p : {&a, &b}) {
        const TRun r = FinishCli(*p);
        EXPECT_EQ(r.Code, 0);
        EXPECT_EQ(r.Err, QByteArray());
        EXPECT_EQ(r.Out, truth);
    }
    EXPECT_EQ(Scalar(home.File(), "PRAGMA integrity_check"), QStringLiteral("ok"));
    TOpenWatch watch(t);
    const TRun third = RunCli(DupArgs(t), home.Env());
    EXPECT_EQ(third.Err, QByteArray());
    EXPECT_EQ(third.Out, truth);
    EXPECT_EQ(watch.FileOpens(), 0);
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// A cache that is not what it should be: one warning line, set aside (not deleted), and made
// anew; the run prints what it would print without one, and the next run finds the new one.
TEST(DigestCache, ADamagedCacheIsSetAsideWithOneWarning)
{
    struct TCase {
        const char* Name;
        std::function<void(const QString& file)> Damage;
    };
    const std::vector<TCase> cases = {
        {"not a database", [](const QString& f) { WriteAll(f, QByteArray(5000, 'x')); }},
        {"cut to half its length",
         [](const QString& f) {
             ASSERT_EQ(::truncate(ToNativePath(f), QFileInfo(f).size() / 2), 0);
         }},
        {"its table's page overwritten",
         [](const QString& f) {
             QByteArray bytes = ReadAll(f);
             ASSERT_GE(bytes.size(), 3 * 4096);
             std::memset(bytes.data() + 4096, 0x5A, 4096);  // page 2 holds the entries
             WriteAll(f, bytes);
         }},
        {"one byte of a kept MD5 changed",
         [](const QString& f) {
             QByteArray bytes = ReadAll(f);
             const QByteArray md5 =
                 QCryptographicHash::hash(PatternBytes(300000, 1), QCryptographicHash::Md5);
             const qsizetype at = bytes.indexOf(md5);
             ASSERT_GE(at, 0);
             bytes[at + 3] = char(bytes[at + 3] ^ 0x10);
             WriteAll(f, bytes);
         }},
        {"another program's database",
         [](const QString& f) {
             ASSERT_TRUE(QFile::remove(f));
             Exec(f, "CREATE TABLE notes(t TEXT); INSERT INTO notes VALUES('mine')");
         }},
    };
    TTestTree t;
    MakeDuplicates(t);
    Settle(t);
    const QByteArray truth = Truth(t);
    for (const TCase& c : cases) {
        TCacheHome home;
        ASSERT_EQ(RunCli(DupArgs(t), home.Env()).Out, truth) << c.Name;
        // The run has ended: its last connection folded the log into the file.
        ASSERT_FALSE(QFile::exists(home.File() + "-wal")) << c.Name;
        c.Damage(home.File());
        const QByteArray damaged = ReadAll(home.File());

        const TRun r = RunCli(DupArgs(t), home.Env());
        EXPECT_EQ(r.Code, 0) << c.Name;
        EXPECT_EQ(r.Out, truth) << c.Name;
        const QList<QByteArray> lines = r.Err.split('\n');
        ASSERT_EQ(lines.size(), 2) << c.Name << ": " << r.Err.constData();  // one line
        EXPECT_TRUE(lines[0].startsWith("Digest cache was damaged (")) << lines[0].constData();
        EXPECT_EQ(ReadAll(home.File() + ".damaged"), damaged) << c.Name;

        TOpenWatch watch(t);
        const TRun next = RunCli(DupArgs(t), home.Env());
        EXPECT_EQ(next.Err, QByteArray()) << c.Name;
        EXPECT_EQ(next.Out, truth) << c.Name;
        EXPECT_EQ(watch.FileOpens(), 0) << c.Name;
    }
}

QStringList FolderListing(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

TEST(DigestCache, ACacheOfANewerFormatIsLeftAlone)
{
    TTestTree t;
    MakeDuplicates(t);
    Settle(t);
    TCacheHome home;
    const QByteArray truth = Truth(t);
    ASSERT_EQ(RunCli(DupArgs(t), home.Env()).Out, truth);
    Exec(home.File(), "PRAGMA user_version=99");
    const QByteArray before = ReadAll(home.File());
    const QStringList files = FolderListing(home.Folder());

    const TRun r = RunCli(DupArgs(t), home.Env());
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.Out, truth);
    EXPECT_EQ(r.Err, "Digest cache not used: " + ToNativePath(home.File()) +
                         " was written by a newer version\n");
    EXPECT_EQ(ReadAll(home.File()), before);
    EXPECT_EQ(FolderListing(home.Folder()), files);
}

// Where no cache can be written the run still prints the right list, with one line at most.
TEST(DigestCache, NoRoomForACacheCostsAtMostOneLine)
{
    TTestTree t;
    MakeDuplicates(t);
    Settle(t);
    const QByteArray truth = Truth(t);

    // The folder cannot be written to: the super-user too is held to the permission bits, by
    // running the program without the capabilities that override them.
    TCacheHome readOnly;
    ASSERT_TRUE(QDir().mkpath(readOnly.Folder()));
    ASSERT_EQ(::chmod(ToNativePath(readOnly.Folder()), 0555), 0);
    QProcess p;
    p.setProcessEnvironment(readOnly.Env());
    if (::geteuid() == 0) {
        p.setProgram(QStringLiteral("setpriv"));
        p.setArguments(
            QStringList{"--bounding-set", "-dac_override,-dac_read_search", "--", SIFTERRA_CLI} +
            DupArgs(t));
    } else {
        p.setProgram(QStringLiteral(SIFTERRA_CLI));
        p.setArguments(DupArgs(t));
    }
    p.start();
    ASSERT_TRUE(p.waitForStarted(-1));
    const TRun r = FinishCli(p);
    ::chmod(ToNativePath(readOnly.Folder()), 0755);
    if (r.Code == 1 && r.Err.startsWith("setpriv"))
        GTEST_SKIP() << "cannot drop capabilities here: " << r.Err.constData();
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.Out, truth);
    EXPECT_LE(r.Err.count('\n'), 1) << r.Err.constData();
    EXPECT_FALSE(QFile::exists(readOnly.File()));

    // The cache home is a file: no folder can be made in it.
    TCacheHome aFile;
    const QString blocker = aFile.Dir.path() + QStringLiteral("/file");
    WriteAll(blocker, "x");
    QProcessEnvironment env = aFile.Env();
    env.insert(QStringLiteral("XDG_CACHE_HOME"), blocker);
    const TRun f = RunCli(DupArgs(t), env);
    EXPECT_EQ(f.Code, 0);
    EXPECT_EQ(f.Out, truth);
    EXPECT_EQ(f.Err.count('\n'), 1) << f.Err.constData();
    EXPECT_TRUE(f.Err.startsWith("Digest cache not used: ")) << f.Err.constData();
}

TEST(DigestCache, ItLivesInTheCacheHomeOrUnderHome)
{
    TTestTree t;
    MakeDuplicates(t);
    struct TCase {
        const char* Name;
        std::optional<QString> CacheHome;  // nothing: unset
        QStringList Extra;
        const char* Expected;  // relative to the temporary folder; null: no cache anywhere
    };
    const std::vector<TCase> cases = {
        {"set", QStringLiteral("TMP/xdg"), {}, "xdg/sifterra/digests.db"},
        {"unset", std::nullopt, {}, "home/.cache/sifterra/digests.db"},
        {"empty", QString(), {}, "home/.cache/sifterra/digests.db"},
        {"relative", QStringLiteral("xdg"), {}, "home/.cache/sifterra/digests.db"},
        {"--no-cache", QStringLiteral("TMP/xdg"), {"--no-cache"}, nullptr},
    };
    for (const TCase& c : cases) {
        QTemporaryDir tmp;
        ASSERT_TRUE(QDir().mkpath(tmp.path() + "/home"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), tmp.path() + "/home");
        env.remove(QStringLiteral("XDG_CACHE_HOME"));
        if (c.CacheHome)
            env.insert(QStringLiteral("XDG_CACHE_HOME"),
                       QString(*c.CacheHome).replace(QStringLiteral("TMP"), tmp.path()));
        QProcess p;
        p.setWorkingDirectory(tmp.path());  // where a relative home would lead
        StartCli(p, c.Extra + DupArgs(t), env);
        const TRun r = FinishCli(p);
        EXPECT_EQ(r.Code, 0) << c.Name;
        QStringList made;
        QDirIterator it(tmp.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            made << QDir(tmp.path()).relativeFilePath(it.next());
        EXPECT_EQ(made, c.Expected ? QStringList{c.Expected} : QStringList()) << c.Name;
    }
}

// A new, empty store in `file`, connected; null (with the reason printed) when it cannot be.
std::unique_ptr<TDigestStore> NewStore(const QString& file)
{
    QString detail;
    const TDigestStore::TState state = TDigestStore::Prepare(file, detail);
    EXPECT_EQ(state, TDigestStore::TState::Ready) << detail.toStdString();
    return state == TDigestStore::TState::Ready ? TDigestStore::Connect(file) : nullptr;
}

// The store alone: entries not met for a long while go, and so do the longest unmet ones once
// it grows past its size; entries of a file system not searched lately stay until then.
TEST(DigestStore, PruneDropsTheLongestUnmetEntries)
{
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/digests.db");
    std::unique_ptr<TDigestStore> store = NewStore(file);
    ASSERT_TRUE(store);
    const int32_t today = int32_t(std::time(nullptr) / 86400);
    std::vector<TStoredDigests> rows;
    for (uint64_t volume = 1; volume <= 3; ++volume) {
        for (uint64_t inode = 1; inode <= 500; ++inode) {
            TStoredDigests d;
            d.Volume = volume;
            d.Inode = inode;
            d.Size = int64_t(inode);
            d.HasWhole = true;
            d.HasMd5 = true;
            d.Md5[0] = uint8_t(inode);
            // Volume 1 met today, volume 2 a year ago, volume 3 (a disk unplugged) 20 days ago.
            d.Seen = volume == 1 ? today : volume == 2 ? today - 365 : today - 20;
            rows.push_back(d);
        }
    }
    ASSERT_EQ(store->Write(rows), TDigestStore::TStatus::Ok);
    auto kept = [&](uint64_t volume) {
        std::vector<std::optional<TStoredDigests>> found;
        const std::vector<std::pair<uint64_t, uint64_t>> key = {{volume, 7}};
        const TDigestStore::TStatus status = store->Find(key, found);
        EXPECT_EQ(status, TDigestStore::TStatus::Ok);
        return found[0].has_value();
    };
    ASSERT_EQ(store->Prune(today - 180, int64_t(1) << 30), TDigestStore::TStatus::Ok);
    EXPECT_TRUE(kept(1));
    EXPECT_FALSE(kept(2));
    EXPECT_TRUE(kept(3));
    // Past its size, the entries met longest ago go first.
    auto count = [&](uint64_t volume) {
        return Scalar(file, QStringLiteral("SELECT count(*) FROM digests WHERE volume=%1")
                                .arg(volume)
                                .toUtf8()
                                .constData())
            .toInt();
    };
    ASSERT_EQ(store->Prune(today - 180, 60000), TDigestStore::TStatus::Ok);
    EXPECT_LT(count(1) + count(3), 1000);
    EXPECT_TRUE(count(1) == 500 || count(3) == 0) << count(1) << " " << count(3);
}

// The store's lookup walks keys in its own order: each key gets its own row, whatever order the
// keys come in, however sparse they are among the rows, named twice, past 2^63 (which the store
// keeps as negative numbers), or of a file system it has never seen.
TEST(DigestStore, FindAnswersEachKeyWithItsOwnRow)
{
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/digests.db");
    std::unique_ptr<TDigestStore> store = NewStore(file);
    ASSERT_TRUE(store);
    constexpr uint64_t kHigh = uint64_t(1) << 63;
    std::vector<std::pair<uint64_t, uint64_t>> stored;
    for (uint64_t inode = 1; inode <= 2000; ++inode)
        stored.emplace_back(1, inode);
    for (uint64_t inode = 10; inode <= 1000; inode += 10)
        stored.emplace_back(2, inode);
    for (const uint64_t inode : {kHigh, kHigh + 1, ~uint64_t(0), uint64_t(5)})
        stored.emplace_back(3, inode);
    std::vector<TStoredDigests> rows;
    for (const auto& [volume, inode] : stored) {
        TStoredDigests d;
        d.Volume = volume;
        d.Inode = inode;
        d.Size = int64_t(volume * 100000 + inode % 100000);
        d.HasFirst = true;
        d.First[0] = uint8_t(inode);
        rows.push_back(d);
    }
    ASSERT_EQ(store->Write(rows), TDigestStore::TStatus::Ok);

    const std::vector<std::pair<uint64_t, uint64_t>> keys = {
        {1, 1999}, {2, 500}, {1, 3},      {9, 3},         {1, 500},  {1, 2001}, {2, 505},
        {3, kHigh + 1}, {1, 3}, {3, ~uint64_t(0)}, {3, 5}, {1, 0},   {3, kHigh + 2}, {2, 1000},
        {1, 501}, {2, 10},  {1, 1200}, {3, kHigh}};
    const std::set<std::pair<uint64_t, uint64_t>> present(stored.begin(), stored.end());
    std::vector<std::optional<TStoredDigests>> found;
    ASSERT_EQ(store->Find(keys, found), TDigestStore::TStatus::Ok);
    ASSERT_EQ(found.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        const auto& [volume, inode] = keys[i];
        SCOPED_TRACE(testing::Message() << "volume " << volume << ", inode " << inode);
        ASSERT_EQ(found[i].has_value(), present.contains(keys[i]));
        if (!found[i])
            continue;
        EXPECT_EQ(found[i]->Volume, volume);
        EXPECT_EQ(found[i]->Inode, inode);
        EXPECT_EQ(found[i]->Size, int64_t(volume * 100000 + inode % 100000));
        EXPECT_EQ(found[i]->First[0], uint8_t(inode));
    }
}

// Rows enough to take a few dozen pages.
std::vector<TStoredDigests> SomeRows(int count)
{
    std::vector<TStoredDigests> rows;
    for (int i = 1; i <= count; ++i) {
        TStoredDigests d;
        d.Volume = 1;
        d.Inode = uint64_t(i);
        d.Size = i;
        d.HasWhole = true;
        d.Sha256[0] = uint8_t(i);
        rows.push_back(d);
    }
    return rows;
}

uint32_t BigEndian32(const QByteArray& bytes, qsizetype at)
{
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData() + at);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Another program at work on the store when this one prepares it: it is waited for, and a
// store it is in the middle of writing is never taken for a damaged one.
TEST(DigestStore, AStoreAnotherProgramIsWritingIsWaitedForAndKept)
{
    struct TCase {
        const char* Name;
        // Leaves `file` as another program has it at that moment; what it returns ends that.
        std::function<std::function<void()>(const QString& file)> Begin;
    };
    const std::vector<TCase> cases = {
        {"making a new store (a write lock on an empty file)",
         [](const QString& file) -> std::function<void()> {
             sqlite3* db = nullptr;
             EXPECT_EQ(sqlite3_open(ToNativePath(file), &db), SQLITE_OK);
             EXPECT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
             // The lock goes a moment after the preparation started waiting for it.
             auto release = std::make_shared<std::thread>([db] {
                 std::this_thread::sleep_for(std::chrono::milliseconds(100));
                 sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
             });
             return [db, release] {
                 release->join();
                 sqlite3_close(db);
             };
         }},
        {"half way through a checkpoint (the first page holds the new count, the file is short)",
         [](const QString& file) -> std::function<void()> {
             std::shared_ptr<TDigestStore> store = NewStore(file);
             EXPECT_TRUE(store);
             if (!store)
                 return [] {};
             // Written to the log alone while a connection stays open; a checkpoint copies
             // the pages to the file in page order, the first page first.
             EXPECT_EQ(store->Write(SomeRows(3000)), TDigestStore::TStatus::Ok);
             const QByteArray wal = ReadAll(file + QStringLiteral("-wal"));
             const qsizetype pageSize = qsizetype(BigEndian32(wal, 8));
             QByteArray firstPage;
             for (qsizetype at = 32; pageSize > 0 && at + 24 + pageSize <= wal.size();
                  at += 24 + pageSize) {
                 if (BigEndian32(wal, at) == 1)
                     firstPage = wal.mid(at + 24, pageSize);
             }
             EXPECT_FALSE(firstPage.isEmpty());
             QFile f(file);
             EXPECT_TRUE(f.open(QIODevice::ReadWrite));
             f.write(firstPage);
             f.close();
             EXPECT_GT(qint64(BigEndian32(firstPage, 28)) * pageSize, QFileInfo(file).size())
                 << "the file is not short";
             return [store] {};
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QTemporaryDir dir;
        const QString file = dir.path() + QStringLiteral("/digests.db");
        const std::function<void()> end = c.Begin(file);
        QString detail;
        EXPECT_EQ(TDigestStore::Prepare(file, detail), TDigestStore::TState::Ready)
            << detail.toStdString();
        end();
        EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".damaged")));
        std::unique_ptr<TDigestStore> store = TDigestStore::Connect(file);
        ASSERT_TRUE(store);
        EXPECT_EQ(store->Write(SomeRows(10)), TDigestStore::TStatus::Ok);
        EXPECT_EQ(Scalar(file, "PRAGMA integrity_check"), QStringLiteral("ok"));
    }
}

}  // namespace
