/*
 * Exercises TCheckedDeletion on real files in temporary trees. A test writes files, records a
 * stamp and a set number for each member, often changes something on disk, then runs the deletion
 * and checks both the reported outcomes and what is left. The order matters: stamps stand for what
 * the search saw, so they are taken after setup is complete and before the change under test. Most
 * tests call Run() on their own thread; those that need the deletion to run beside the test use
 * Start() and then Join() before reading Results().
 */
#include "search/checkeddelete.h"
#include "testmount.h"
#include "testrights.h"
#include "testtree.h"

#include <QFile>
#include <QScopeGuard>
#include <functional>
#include <gtest/gtest.h>

#include <QDir>

#include <atomic>
#include <climits>
#include <cstring>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sifterra;
using namespace sifterra::test;

namespace {

// Uses lstat, so a link counts as present by itself, whatever it points to. The case that turns
// "keep" into a link relies on this to find "keep" still there.
bool Exists(const TTestTree& t, const QByteArray& rel)
{
    struct stat st {};
    return ::lstat((t.NativeRoot() + rel).constData(), &st) == 0;
}

// What a file is now, as the search would have recorded it when it read the file.
TFileStamp Stamp(const TTestTree& t, const QByteArray& rel)
{
    return StampAt(AT_FDCWD, (t.NativeRoot() + rel).constData());
}

// A failed ASSERT in here returns from this helper alone; the calling test records the failure and
// goes on.
void Remove(const TTestTree& t, const QByteArray& rel)
{
    ASSERT_EQ(::unlink((t.NativeRoot() + rel).constData()), 0);
}

// A member as a case table writes it: the name is relative to the tree, and the stamp is added
// once the files exist.
struct TMember {
    QByteArray Name;
    // Members vouch for each other within one set number. In "a copy in another set does not
    // count", "b" equals "a" but is listed in set 2 beside "c" and "d" is in set 1, so "b" stays.
    uint32_t Set;
    // A file selected for deletion does not serve as the copy of another. With "a" and "b"
    // selected and "c" changed, both are refused although they still equal each other.
    bool Selected;
    // Lifts the need for a copy that stays, but not the check of the file itself: with both
    // members waived and "b" rewritten, "a" is deleted and "b" is reported as Changed.
    bool Waived = false;
};

using O = TDeleteOutcome;

}  // namespace

// Each case: files as the search read them, the members of the command, a change to the file
// system between the search and the deletion, what each selected member comes to and which
// files are left.
TEST(CheckedDeletion, DeletesOnlyWhatStillHasAnUnchangedEqualCopy)
{
    const QByteArray same = PatternBytes(3000);
    // Keeps the length of 3000 bytes, so a rewrite from one to the other cannot be noticed by
    // size.
    QByteArray other = same;
    other[1500] = 'x';
    // Larger than one comparison read, differing only in the last byte.
    const QByteArray big = PatternBytes(TCheckedDeletion::kChunk * 2 + 100, 7);
    QByteArray bigOther = big;
    // Flipping the lowest bit gives a different byte whatever the pattern holds there. It lies in
    // the last 100 bytes, past two full chunks, so a comparison that stops early would call the
    // files equal.
    bigOther[bigOther.size() - 1] = char(bigOther[bigOther.size() - 1] ^ 1);

    struct TCase {
        const char* Name;
        std::vector<std::pair<QByteArray, QByteArray>> Files;
        std::vector<TMember> Members;
        // Runs after the stamps are taken and before the deletion, in the place of whatever
        // happens between search and deletion.
        std::function<void(TTestTree&)> Change;
        std::vector<O> Expected;  // per selected member, in order
        // Listed in the order of Files, because the check below collects the names in that order.
        std::vector<QByteArray> Left;
    };
    const auto none = [](TTestTree&) {};
    const TCase cases[] = {
        {"a true copy goes",
         {{"keep", same}, {"del", same}},
         {{"keep", 1, false}, {"del", 1, true}},
         none,
         {O::Deleted},
         {"keep"}},
        {"the kept copy rewritten, same size",
         {{"keep", same}, {"del", same}},
         {{"keep", 1, false}, {"del", 1, true}},
         [&](TTestTree& t) { t.Rewrite("keep", other); },
         {O::NoCopyLeft},
         {"keep", "del"}},
        {"the kept copy removed",
         {{"keep", same}, {"del", same}},
         {{"keep", 1, false}, {"del", 1, true}},
         [](TTestTree& t) { Remove(t, "keep"); },
         {O::NoCopyLeft},
         {"del"}},
        {"the kept copy replaced by a link to the file deleted",
         {{"keep", same}, {"del", same}},
         {{"keep", 1, false}, {"del", 1, true}},
         [](TTestTree& t) {
             Remove(t, "keep");
             // Following this link would compare "del" with itself, find it equal and remove the
             // one file that holds the bytes.
             t.MakeLink(t.NativeRoot() + "del", "keep");
         },
         {O::NoCopyLeft},
         {"keep", "del"}},
        {"the file itself rewritten, same size",
         {{"keep", same}, {"del", same}},
         {{"keep", 1, false}, {"del", 1, true}},
         [&](TTestTree& t) { t.Rewrite("del", other); },
         {O::Changed},
         {"keep", "del"}},
        {"the file itself rewritten, its modification time put back",
         {{"keep", same}, {"del", same}},
         {{"keep", 1, false}, {"del", 1, true}},
         [&](TTestTree& t) {
             t.Rewrite("del", other);
             t.Backdate("del");  // only the change time still tells
         },
         {O::Changed},
         {"keep", "del"}},
        {"the file replaced by an equal file",
         {{"keep", same}, {"del", same}},
         {{"keep", 1, false}, {"del", 1, true}},
         [&](TTestTree& t) {
             Remove(t, "del");
             // Same name, size and bytes, yet not the file that was stamped; equal content does
             // not make up for that.
             t.WriteFile("del", same);
         },
         {O::Changed},
         {"keep", "del"}},
        {"the file replaced by a link to its copy",
         {{"keep", same}, {"del", same}},
         {{"keep", 1, false}, {"del", 1, true}},
         [](TTestTree& t) {
             Remove(t, "del");
             // Here the selected name is the link. Its target equals the kept copy because it is
             // the kept copy, so the name must be judged by what it is now.
             t.MakeLink(t.NativeRoot() + "keep", "del");
         },
         {O::Changed},
         {"keep", "del"}},
        {"the file already gone",
         {{"keep", same}, {"del", same}},
         {{"keep", 1, false}, {"del", 1, true}},
         [](TTestTree& t) { Remove(t, "del"); },
         {O::Gone},
         {"keep"}},
        {"three files, two deleted, the third changed",
         {{"a", same}, {"b", same}, {"c", same}},
         {{"a", 1, true}, {"b", 1, true}, {"c", 1, false}},
         [&](TTestTree& t) { t.Rewrite("c", same + "more"); },
         {O::NoCopyLeft, O::NoCopyLeft},
         {"a", "b", "c"}},
        {"the first kept copy changed, the second still serves",
         {{"k1", same}, {"k2", same}, {"del", same}},
         {{"k1", 1, false}, {"k2", 1, false}, {"del", 1, true}},
         [&](TTestTree& t) { t.Rewrite("k1", other); },
         {O::Deleted},
         {"k1", "k2"}},
        {"every copy selected and confirmed",
         {{"a", same}, {"b", same}},
         {{"a", 1, true, true}, {"b", 1, true, true}},
         none,
         {O::Deleted, O::Deleted},
         {}},
        {"every copy confirmed, one of them changed",
         {{"a", same}, {"b", same}},
         {{"a", 1, true, true}, {"b", 1, true, true}},
         [&](TTestTree& t) { t.Rewrite("b", other); },
         {O::Deleted, O::Changed},
         {"b"}},
        {"equal digests, different bytes",
         {{"a", CollisionFixture('a')}, {"b", CollisionFixture('b')}},
         {{"a", 1, false}, {"b", 1, true}},
         none,
         {O::NoCopyLeft},
         {"a", "b"}},
        {"files longer than a read, the last byte differs",
         {{"a", big}, {"b", bigOther}},
         {{"a", 1, false}, {"b", 1, true}},
         none,
         {O::NoCopyLeft},
         {"a", "b"}},
        {"files longer than a read, equal",
         {{"a", big}, {"b", big}},
         {{"a", 1, false}, {"b", 1, true}},
         none,
         {O::Deleted},
         {"a"}},
        {"a copy in another set does not count",
         {{"a", same}, {"b", same}, {"c", other}, {"d", other}},
         {{"a", 1, false}, {"b", 2, true}, {"c", 2, false}, {"d", 1, false}},
         none,
         {O::NoCopyLeft},
         {"a", "b", "c", "d"}},
        {"two sets at once, one of them kept",
         {{"a", same}, {"b", same}, {"c", other}, {"d", other}},
         {{"a", 1, false}, {"b", 1, true}, {"c", 2, false}, {"d", 2, true}},
         [](TTestTree& t) { Remove(t, "a"); },
         {O::NoCopyLeft, O::Deleted},
         {"b", "c"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new tree for each case, so files left by one case cannot act as copies in the next.
        TTestTree t;
        for (const auto& [name, content] : c.Files) {
            t.WriteFile(name, content);
            // Must come before the stamp: setting the times also moves the change time, so
            // backdating a file already stamped would make it look changed.
            t.Backdate(name);
        }
        std::vector<TDeleteMember> members;
        // Records the stamps while the files are still as written. Taken after Change, they would
        // match the altered files and the changes would go unnoticed.
        for (const TMember& m : c.Members)
            members.push_back(
                {t.NativeRoot() + m.Name, Stamp(t, m.Name), m.Set, m.Selected, m.Waived});
        c.Change(t);

        TCheckedDeletion deletion(members);
        deletion.Run();
        ASSERT_TRUE(deletion.Finished());
        std::vector<O> got;
        // Member is an index into the list handed over, and members that are not selected get no
        // result.
        for (const TDeleteResult& r : deletion.Results()) {
            EXPECT_TRUE(members[size_t(r.Member)].Selected);
            got.push_back(r.Outcome);
        }
        EXPECT_EQ(got, c.Expected);
        // Counts files dealt with, not files removed: two refusals with NoCopyLeft still give 2.
        EXPECT_EQ(deletion.FilesDone(), int(c.Expected.size()));
        std::vector<QByteArray> left;
        for (const auto& [name, content] : c.Files)
            if (Exists(t, name))
                left.push_back(name);
        // The outcomes are only what the deletion says; this compares them with the disk,
        // including that unselected files were not touched.
        EXPECT_EQ(left, c.Left);
    }
}

// Two names of one file are not two copies, even listed as such.
TEST(CheckedDeletion, AnotherNameOfTheFileIsNoCopy)
{
    TTestTree t;
    t.WriteFile("del", "same");
    ASSERT_EQ(::link((t.NativeRoot() + "del").constData(), (t.NativeRoot() + "keep").constData()),
              0);
    // Both stamps are taken after link(), which changes the inode's change time. A stamp from
    // before it would no longer fit, and the test would not reach the question of the shared
    // inode.
    TCheckedDeletion deletion({{t.NativeRoot() + "keep", Stamp(t, "keep"), 1, false},
                               {t.NativeRoot() + "del", Stamp(t, "del"), 1, true}});
    deletion.Run();
    ASSERT_EQ(deletion.Results().size(), 1u);
    EXPECT_EQ(deletion.Results()[0].Outcome, O::NoCopyLeft);
    EXPECT_TRUE(Exists(t, "del"));
}

// A true copy on another file system whose inode number is the deleted file's: device and inode
// together make a file, so it is a copy that stays, not another name of the file itself.
TEST(CheckedDeletion, ACopyOnAnotherFileSystemWithTheSameInodeNumberServes)
{
    TMount a(TMount::TKind::Tmpfs), b(TMount::TKind::Tmpfs);
    if (!a.Mounted() || !b.Mounted())
        GTEST_SKIP() << (a.Mounted() ? b : a).Reason().toStdString();
    // The same single file is created first on each fresh mount, to get equal inode numbers. Each
    // QFile closes at the end of its turn, which flushes the bytes before the stamps are taken.
    for (const TMount* m : {&a, &b}) {
        QFile f(QString::fromLocal8Bit(m->Root() + "f"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write("same bytes"), 10);
    }
    const TFileStamp keep = StampAt(AT_FDCWD, (a.Root() + "f").constData());
    const TFileStamp del = StampAt(AT_FDCWD, (b.Root() + "f").constData());
    // With different inode numbers the deletion could pass by comparing inodes alone, so the test
    // would prove nothing.
    if (keep.Inode != del.Inode)
        GTEST_SKIP() << "the two file systems numbered their first files differently";
    ASSERT_NE(keep.Device, del.Device);
    TCheckedDeletion deletion({{a.Root() + "f", keep, 1, false}, {b.Root() + "f", del, 1, true}});
    deletion.Run();
    ASSERT_EQ(deletion.Results().size(), 1u);
    // A check on the inode number without the device would take these for one file and answer
    // NoCopyLeft, as for the hard link above.
    EXPECT_EQ(deletion.Results()[0].Outcome, O::Deleted);
}

// The kept copy is written to while it is compared (the same byte put back, so its bytes still
// match): what was compared may not be what stays, so it serves as no copy.
TEST(CheckedDeletion, AKeptCopyWrittenToWhileItIsComparedServesAsNoCopy)
{
    TTestTree t;
    const int64_t size = int64_t(1) << 30;  // sparse: long enough to compare, nothing on disk
    t.WriteSparse("keep", size, "tail");
    t.WriteSparse("del", size, "tail");
    t.Backdate("keep");
    t.Backdate("del");
    const QByteArray keepPath = t.NativeRoot() + "keep";
    TCheckedDeletion deletion({{keepPath, Stamp(t, "keep"), 1, false},
                               {t.NativeRoot() + "del", Stamp(t, "del"), 1, true}});
    // Once the comparison has the kept copy open, one byte of it is written again.
    std::atomic<bool> written{false};
    std::thread writer([&] {
        const QDir fds(QStringLiteral("/proc/self/fd"));
        // The loop starts before Start() is called and ends with the deletion, so the thread
        // cannot outlive a comparison it failed to catch.
        while (!deletion.Finished()) {
            for (const QString& fd :
                 fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
                // The links in /proc/self/fd show the resolved path, so this match needs a tree
                // root that does not itself pass through a link.
                if (QFile::symLinkTarget(fds.filePath(fd)).toLocal8Bit() != keepPath)
                    continue;
                const int w = ::open(keepPath.constData(), O_WRONLY | O_CLOEXEC);
                // The last four bytes are "tail", so offset size - 4 holds the 't' already. The
                // content stays equal and just the file's times move.
                if (w >= 0 && ::pwrite(w, "t", 1, size - 4) == 1)
                    written = true;
                ::close(w);
                return;
            }
        }
    });
    deletion.Start();
    deletion.Join();
    // Joined before the first ASSERT, since an early return with a joinable std::thread would end
    // the whole program.
    writer.join();
    ASSERT_TRUE(written) << "the comparison ended before the write";
    ASSERT_EQ(deletion.Results().size(), 1u);
    EXPECT_EQ(deletion.Results()[0].Outcome, O::NoCopyLeft);
    EXPECT_TRUE(Exists(t, "del"));
}

TEST(CheckedDeletion, ASystemRefusalIsReportedWithItsReason)
{
    TTestTree t;
    t.MakeDir("locked");
    t.WriteFile("keep", "same");
    t.WriteFile("locked/del", "same");
    std::vector<TDeleteMember> members = {
        {t.NativeRoot() + "keep", Stamp(t, "keep"), 1, false},
        {t.NativeRoot() + "locked/del", Stamp(t, "locked/del"), 1, true},
    };
    const QByteArray locked = t.NativeRoot() + "locked";
    // Without write permission on the folder, unlink fails with EACCES, while reading and
    // searching it still work, so the checks pass and the removal itself is refused. The mode is
    // put back afterwards so that the tree can be cleaned up.
    ASSERT_EQ(::chmod(locked.constData(), 0555), 0);
    TCheckedDeletion deletion(members);
    {
        // Mode bits do not hold root back, so a test run as root would otherwise see the file
        // deleted. The block limits this to the run.
        TObeyPermissions obey;
        deletion.Run();
    }
    ::chmod(locked.constData(), 0755);
    ASSERT_EQ(deletion.Results().size(), 1u);
    EXPECT_EQ(deletion.Results()[0].Outcome, O::Failed);
    EXPECT_EQ(deletion.Results()[0].Error, EACCES);
    EXPECT_TRUE(Exists(t, "locked/del"));
}

TEST(CheckedDeletion, RunsOnItsOwnThreadAndStopsBeforeTheNextFile)
{
    TTestTree t;
    std::vector<TDeleteMember> members;
    // Twenty pairs, each with its own content and set number, so each deletion depends on its own
    // "keep" file.
    for (int i = 0; i < 20; ++i) {
        const QByteArray keep = "keep" + QByteArray::number(i), del = "del" + QByteArray::number(i);
        t.WriteFile(keep, PatternBytes(70000, uint32_t(i)));
        t.WriteFile(del, PatternBytes(70000, uint32_t(i)));
        members.push_back({t.NativeRoot() + keep, Stamp(t, keep), uint32_t(i), false});
        members.push_back({t.NativeRoot() + del, Stamp(t, del), uint32_t(i), true});
    }
    {
        TCheckedDeletion deletion(members);
        deletion.Start();
        ASSERT_TRUE(RunUntil([&] { return deletion.Finished(); }));
        // Finished() turning true does not replace the join; the results are read after the thread
        // has ended.
        deletion.Join();
        EXPECT_EQ(deletion.FilesDone(), 20);
        for (const TDeleteResult& r : deletion.Results())
            EXPECT_EQ(r.Outcome, O::Deleted);
    }
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(Exists(t, "keep" + QByteArray::number(i)));
        EXPECT_FALSE(Exists(t, "del" + QByteArray::number(i)));
    }

    // Stopped before it starts: nothing is touched, every file is reported as not tried.
    for (int i = 0; i < 20; ++i)
        t.WriteFile("del" + QByteArray::number(i), PatternBytes(70000, uint32_t(i)));
    // The "del" files were written anew, so their old stamps no longer fit. With fresh ones, the
    // stop is the one reason left for not deleting them.
    for (TDeleteMember& m : members)
        m.Stamp = StampAt(AT_FDCWD, m.Path.constData());
    TCheckedDeletion stopped(members);
    // A stop asked for before Run() must hold; Run() may not clear it when it begins.
    stopped.Stop();
    stopped.Run();
    ASSERT_EQ(stopped.Results().size(), members.size() / 2);  // one for each file to delete
    for (const TDeleteResult& r : stopped.Results())
        EXPECT_EQ(r.Outcome, O::Stopped);
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(Exists(t, "del" + QByteArray::number(i)));
}

// A folder deeper than PATH_MAX is reached piece by piece, for the checks and the removal alike.
TEST(CheckedDeletion, DeletesInAFolderBeyondPathMax)
{
    TTestTree t;
    // 200 bytes stay within the 255 allowed for one name, so it is the length of the whole path
    // that goes over the limit: 25 levels of 201 bytes with the '/' make 5,025, against a PATH_MAX
    // of 4,096.
    const QByteArray piece(200, 'd');
    QByteArray rel;
    // One descriptor per level: levels[0] is the tree's root and levels[i] the i-th folder below
    // it. Each step is made relative to the one before, so no call is given a long path.
    std::vector<int> levels{::open(t.NativeRoot().constData(), O_PATH | O_DIRECTORY)};
    for (int depth = 0; depth < 25; ++depth) {  // 5,000 bytes of folders
        ASSERT_GE(levels.back(), 0);
        ASSERT_EQ(::mkdirat(levels.back(), piece.constData(), 0755), 0);
        levels.push_back(::openat(levels.back(), piece.constData(), O_PATH | O_DIRECTORY));
        rel += piece + "/";
    }
    const int dir = levels.back();
    // The loop checks a descriptor at the start of the next turn, so the last one opened is
    // checked here.
    ASSERT_GE(dir, 0);
    // The temporary tree's removal cannot reach that deep: the folders go here, deepest first.
    const auto cleanUp = qScopeGuard([&] {
        ::unlinkat(dir, "keep", 0);
        ::unlinkat(dir, "del", 0);
        // Removes levels[i] by name from its parent, levels[i - 1], which must therefore still be
        // open. Index 0, the tree's own root, is only closed.
        for (size_t i = levels.size() - 1; i > 0; --i) {
            ::close(levels[i]);
            ::unlinkat(levels[i - 1], piece.constData(), AT_REMOVEDIR);
        }
        ::close(levels[0]);
    });
    std::vector<TDeleteMember> members;
    for (const char* name : {"keep", "del"}) {
        const int file = ::openat(dir, name, O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(file, 0);
        ASSERT_EQ(::write(file, "same", 4), 4);
        ::close(file);
        // The path is the full string the deletion must cope with, but the stamp is read through
        // the folder's descriptor, as a single call could not take that string.
        members.push_back(
            {t.NativeRoot() + rel + name, StampAt(dir, name), 1, std::strcmp(name, "del") == 0});
    }
    // Guards the premise: with a shorter path a plain unlink would do and the test would show
    // nothing.
    ASSERT_GT(members[1].Path.size(), PATH_MAX);
    TCheckedDeletion deletion(members);
    deletion.Run();
    ASSERT_EQ(deletion.Results().size(), 1u);
    EXPECT_EQ(deletion.Results()[0].Outcome, O::Deleted);
    // Asked through the descriptor because Exists() passes the whole path to lstat, which would
    // fail on its length and look like a missing file.
    EXPECT_EQ(::faccessat(dir, "del", F_OK, AT_SYMLINK_NOFOLLOW), -1);
    EXPECT_EQ(::faccessat(dir, "keep", F_OK, AT_SYMLINK_NOFOLLOW), 0);
}
