// The actions on duplicate sets against the real parts: the home trash and a second file
// system's trash (a tmpfs mounted here), hard links swapped in while a watcher looks, storage
// shared on a loop-mounted XFS image, refusals on tmpfs.
#include "platform/trash.h"
#include "search/checkedaction.h"
#include "testmount.h"
#include "testrights.h"
#include "testtree.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace sifterra;
using namespace sifterra::test;
using O = TActionOutcome;

namespace {

// Makes or overwrites a file and sets its mode with fchmod, because the mode given to open() is
// cut by the umask and ignored for a file that exists. A failed ASSERT here marks the test as
// failed but returns from this helper only; the caller goes on.
void Write(const QByteArray& path, const QByteArray& content, mode_t mode = 0644)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << path.constData();
    ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
    ::fchmod(fd, mode);
    ::close(fd);
}

// New bytes into the same inode, as an editor saving in place would.
void Rewrite(const QByteArray& path, const QByteArray& content)
{
    // Without O_CREAT a missing file is a failure here, not a new inode.
    const int fd = ::open(path.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
    ::close(fd);
}

// By native name: names need not be UTF-8.
QByteArray Read(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    // A marker instead of a failure, so that callers can compare contents before and after even
    // where a name may be gone.
    if (fd < 0)
        return "<missing>";
    QByteArray out;
    char buffer[65536];
    ssize_t n;
    // One read() gives at most the buffer's 65536 bytes, so a larger file takes several turns.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        out.append(buffer, n);
    ::close(fd);
    return out;
}

// Looks at the name itself through lstat(): a symbolic link counts as existing even if its target
// does not.
bool Exists(const QByteArray& path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

// Like Exists(), does not follow a link. The word struct is needed because the function stat()
// hides the type of the same name.
struct stat Stat(const QByteArray& path)
{
    struct stat st {};
    ::lstat(path.constData(), &st);
    return st;
}

// Members of sets as a search would have read them now: (path, set), in path order.
std::vector<TActionMember> Read(const std::vector<std::pair<QByteArray, uint32_t>>& files)
{
    std::vector<TActionMember> members;
    // The stamp is taken now, so whatever a test does to a file after this call is a change since
    // the search. The order is the caller's, nothing is sorted here, and no member is selected
    // yet.
    for (const auto& [path, set] : files)
        members.push_back({path, StampAt(AT_FDCWD, path.constData()), set, false});
    return members;
}

// Results() holds an entry for each selected member, not for the kept ones: a set of three with
// one kept gives two outcomes.
std::vector<O> Outcomes(const TCheckedAction& action)
{
    std::vector<O> out;
    for (const TActionResult& r : action.Results())
        out.push_back(r.Outcome);
    return out;
}

}  // namespace

TEST(SelectAllButOne, KeepsOneByTheRuleAndEveryProtectedMember)
{
    TTestTree t;
    t.MakeDir("lib");
    const QByteArray r = t.NativeRoot();
    for (const char* name : {"a", "b", "c", "lib/p", "lib/q", "z"})
        Write(r + name, "same");
    // b and z the oldest (a tie), a in between, c the newest.
    const auto setTime = [&](const char* name, time_t s) {
        // The first entry is the access time, the second the modification time; both get the same
        // second, without a fraction.
        const struct timespec ts[2] = {{s, 0}, {s, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (r + name).constData(), ts, 0), 0);
    };
    setTime("a", 2000);
    setTime("b", 1000);
    setTime("c", 3000);
    setTime("z", 1000);

    struct TCase {
        const char* Name;
        TKeepRule Rule;
        QList<QByteArray> Protect;
        std::vector<const char*> Files;
        std::vector<bool> Selected;
    };
    // Folder lib as ResolvedPath() writes it, without a slash at the end: of ".../lib/x" the last
    // two characters are cut off.
    const QByteArray lib = ResolvedPath(r + "lib/x").chopped(2);
    // The flags follow the order of Files, and true means acted on. With the times 2000, 1000 and
    // 3000 for a, b and c, Oldest keeps b, hence true, false, true. A protected member already
    // counts as the one that stays, so a is selected beside lib/p although it comes first.
    const TCase cases[] = {
        {"first in path order", TKeepRule::First, {}, {"a", "b", "c"}, {false, true, true}},
        {"oldest", TKeepRule::Oldest, {}, {"a", "b", "c"}, {true, false, true}},
        {"newest", TKeepRule::Newest, {}, {"a", "b", "c"}, {true, true, false}},
        {"oldest, a tie goes to the first path", TKeepRule::Oldest, {}, {"b", "z"}, {false, true}},
        {"newest, a tie goes to the first path", TKeepRule::Newest, {}, {"b", "z"}, {false, true}},
        {"protected members all stay, whatever the rule",
         TKeepRule::First,
         {lib},
         {"a", "lib/p", "lib/q"},
         {true, false, false}},
        {"a set with nothing protected still keeps one",
         TKeepRule::First,
         {lib},
         {"b", "c"},
         {false, true}},
        {"a set wholly protected acts on nothing",
         TKeepRule::First,
         {lib},
         {"lib/p", "lib/q"},
         {false, false}},
    };
    for (const TCase& c : cases) {
        std::vector<std::pair<QByteArray, uint32_t>> files;
        for (const char* f : c.Files)
            files.push_back({r + f, 7});
        // All files of a case carry the set number 7 and so form one set. SelectAllButOne() sets
        // the flags in place, which is why each case reads its members anew.
        std::vector<TActionMember> members = Read(files);
        SelectAllButOne(members, c.Rule, c.Protect);
        std::vector<bool> selected;
        for (const TActionMember& m : members)
            selected.push_back(m.Selected);
        EXPECT_EQ(selected, c.Selected) << c.Name;
    }
}

// The checks of the deletion, for the whole set: each case is a set as read, a change made
// afterwards, what becomes of each selected member, and what is left.
TEST(CheckedAction, ASetWhereAnythingChangedIsLeftWhole)
{
    const QByteArray same = PatternBytes(3000);
    // One bit differs and the length stays 3000. As Rewrite() also keeps the inode, neither size
    // nor inode gives the change away.
    QByteArray other = same;
    other[100] = char(other[100] ^ 1);
    struct TCase {
        const char* Name;
        // Runs after the members are read and before the action is made, in the gap between a
        // search and the user's decision.
        std::function<void(const QByteArray& root)> Change;
        std::vector<O> Expected;  // a and b, both selected; k stays
    };
    // The outcomes tell the causes apart. A selected member that is itself different reports
    // Changed, and its untouched sibling SetChanged. If the kept member k is different or gone,
    // both selected ones report NoCopyLeft, since deleting them could lose the last copy.
    const TCase cases[] = {
        {"nothing changed", [](const QByteArray&) {}, {O::Done, O::Done}},
        {"the kept member rewritten, same size",
         [&](const QByteArray& r) { Rewrite(r + "k", other); },
         {O::NoCopyLeft, O::NoCopyLeft}},
        {"the kept member removed",
         [](const QByteArray& r) { ::unlink((r + "k").constData()); },
         {O::NoCopyLeft, O::NoCopyLeft}},
        {"a member changed since the search: the other is left too",
         [&](const QByteArray& r) { Rewrite(r + "b", other); },
         {O::SetChanged, O::Changed}},
        {"a member replaced by a link to its copy",
         [](const QByteArray& r) {
             ::unlink((r + "a").constData());
             // Reading through this link would give the very bytes expected, from the file that is
             // to be kept. The case passes only if the name itself is examined and not its target.
             ASSERT_EQ(::symlink((r + "k").constData(), (r + "a").constData()), 0);
         },
         {O::Changed, O::SetChanged}},
    };
    for (const TActionKind kind : {TActionKind::Delete, TActionKind::Trash, TActionKind::Link}) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + ", " + ActionName(kind));
            // Each round has its own data home and tree, so files trashed or linked in one round
            // cannot influence the next.
            TDataHome home;
            TTestTree t;
            const QByteArray r = t.NativeRoot();
            for (const char* name : {"a", "b", "k"})
                Write(r + name, same);
            std::vector<TActionMember> members = Read({{r + "a", 1}, {r + "b", 1}, {r + "k", 1}});
            members[0].Selected = members[1].Selected = true;
            c.Change(r);
            // Taken after the change, so it is the state the action finds, not the one the search
            // saw.
            const QByteArray before = Read(r + "a") + Read(r + "b");
            TCheckedAction action(kind, members);
            action.Run();
            EXPECT_EQ(Outcomes(action), c.Expected);
            // The first outcome speaks for both, because in each case of the table either both
            // members are done or neither is.
            if (c.Expected[0] != O::Done) {
                // Nothing of the set was touched.
                EXPECT_EQ(Read(r + "a") + Read(r + "b"), before);
            }
        }
    }
}

TEST(CheckedAction, EverySetKeepsOneUntouched)
{
    TTestTree t;
    const QByteArray r = t.NativeRoot();
    Write(r + "a", "same");
    Write(r + "b", "same");
    // The flags are set by hand here, since SelectAllButOne() would leave one member out. The
    // action must hold to the rule by itself, whatever selection it is given. The same members
    // serve all four kinds because nothing is touched and their stamps stay valid.
    std::vector<TActionMember> members = Read({{r + "a", 1}, {r + "b", 1}});
    members[0].Selected = members[1].Selected = true;  // a selection that keeps nothing
    for (const TActionKind kind :
         {TActionKind::Delete, TActionKind::Trash, TActionKind::Link, TActionKind::Reflink}) {
        TCheckedAction action(kind, members);
        action.Run();
        EXPECT_EQ(Outcomes(action), (std::vector<O>{O::NoCopyLeft, O::NoCopyLeft}))
            << ActionName(kind);
    }
    EXPECT_TRUE(Exists(r + "a"));
    EXPECT_TRUE(Exists(r + "b"));
}

TEST(CheckedAction, DryRunChangesNothing)
{
    TDataHome home;
    TTestTree t;
    const QByteArray r = t.NativeRoot();
    Write(r + "a", "same");
    Write(r + "b", "same");
    Write(r + "c", "same");
    // b is one of the two members that would be acted on, so its inode, link count and change time
    // show whether anything was done to it.
    const struct stat before = Stat(r + "b");
    for (const TActionKind kind :
         {TActionKind::Delete, TActionKind::Trash, TActionKind::Link, TActionKind::Reflink}) {
        std::vector<TActionMember> members = Read({{r + "a", 1}, {r + "b", 1}, {r + "c", 1}});
        SelectAllButOne(members, TKeepRule::First);
        // The last argument makes it a dry run: the outcomes read as in a real one, but no file
        // may change.
        TCheckedAction action(kind, members, true);
        action.Run();
        EXPECT_EQ(Outcomes(action), (std::vector<O>{O::Done, O::Done})) << ActionName(kind);
        // Kept is an index into the member list; 0 is a, the first in path order.
        ASSERT_EQ(action.Results()[0].Kept, 0);
    }
    const struct stat after = Stat(r + "b");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 1u);
    // Something done and undone again could leave inode and link count as they were, but it would
    // still move the change time.
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_TRUE(Exists(r + "c"));
    // Not even the trash was made.
    EXPECT_FALSE(Exists(home.Trash()));
}

TEST(CheckedAction, StopsBetweenFilesNeverInOne)
{
    TTestTree t;
    const QByteArray r = t.NativeRoot();
    std::vector<std::pair<QByteArray, uint32_t>> files;
    for (int set = 0; set < 3; ++set) {
        for (const char* n : {"a", "b"}) {
            const QByteArray path = r + QByteArray::number(set) + n;
            Write(path, "content " + QByteArray::number(set));
            files.push_back({path, uint32_t(set)});
        }
    }
    std::vector<TActionMember> members = Read(files);
    SelectAllButOne(members, TKeepRule::First);
    // Three sets with one selected member each, so the outcomes stand for 0b, 1b and 2b in this
    // order.
    TCheckedAction action(TActionKind::Delete, members);
    // The stop comes while the first file is under way: that one is finished, no other begun.
    action.BeforeChange = [&](int) { action.Stop(); };
    // Stop() is called from within the run and so can only ask for the end; Join() is what waits
    // for it. The hook has to be in place before Start().
    action.Start();
    action.Join();
    ASSERT_TRUE(action.Finished());
    EXPECT_EQ(Outcomes(action), (std::vector<O>{O::Done, O::Stopped, O::Stopped}));
    EXPECT_FALSE(Exists(r + "0b"));
    EXPECT_TRUE(Exists(r + "1b"));
    EXPECT_TRUE(Exists(r + "2b"));
    // Members passed over because of the stop count as well: 3, although one file was deleted.
    EXPECT_EQ(action.FilesDone(), 3);
}

TEST(Trash, HomeTrashTakesAFileOfItsFileSystemWithItsInfoFirst)
{
    TDataHome home;
    TTestTree t;
    const QByteArray r = t.NativeRoot();
    // A name with a blank, a percent sign and a byte that is not UTF-8.
    const QByteArray name = "b 50%\xE9.txt";
    Write(r + "a", "same");
    Write(r + name, "same");
    std::vector<TActionMember> members = Read({{r + "a", 1}, {r + name, 1}});
    members[1].Selected = true;
    // Another program's file of the same name is in the trash already: its info is left alone.
    QDir().mkpath(QString::fromLocal8Bit(home.Trash() + "info"));
    // Both folders are made by hand so that two names can be occupied in advance, one through its
    // info and one through its file.
    QDir().mkpath(QString::fromLocal8Bit(home.Trash() + "files"));
    Write(home.Trash() + "info/" + name + ".trashinfo", "someone else's");
    // And a file without its .trashinfo holds the next name: the rename fails there, and the
    // .trashinfo written for it goes again.
    Write(home.Trash() + "files/" + name + ".2", "a stray file");

    // The deletion date has whole seconds only, so the bounds are widened by a second or more on
    // either side.
    const QDateTime start = QDateTime::currentDateTime().addSecs(-1);
    TCheckedAction action(TActionKind::Trash, members);
    action.Run();
    ASSERT_EQ(Outcomes(action), std::vector<O>{O::Done});
    EXPECT_FALSE(Exists(r + name));
    // The plain name is taken by the foreign info, ".2" by the stray file, so ".3" is the first
    // name free in both folders.
    EXPECT_EQ(Read(home.Trash() + "files/" + name + ".3"), QByteArray("same"));
    EXPECT_EQ(Read(home.Trash() + "info/" + name + ".trashinfo"), QByteArray("someone else's"));
    EXPECT_EQ(Read(home.Trash() + "files/" + name + ".2"), QByteArray("a stray file"));
    EXPECT_FALSE(Exists(home.Trash() + "info/" + name + ".2.trashinfo"));
    // This place was free, but a name counts as taken as soon as its info exists. Otherwise the
    // foreign info would seem to describe our file.
    EXPECT_FALSE(Exists(home.Trash() + "files/" + name));

    const QByteArray info = Read(home.Trash() + "info/" + name + ".3.trashinfo");
    // The tree's root as ResolvedPath() writes it, with its slash: only the "x" is cut off. The
    // info holds this path, which may be spelled differently from r.
    const QByteArray real = ResolvedPath(r + "x").chopped(1);
    const QRegularExpression form(QStringLiteral(
        "^\\[Trash "
        "Info\\]\nPath=(.*)\nDeletionDate=(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)\n$"));
    // Latin-1 maps each byte to one character and back, so the text is compared byte for byte
    // whatever encoding the name has.
    const QRegularExpressionMatch m = form.match(QString::fromLatin1(info));
    ASSERT_TRUE(m.hasMatch()) << info.constData();
    // Encoding works on bytes: the blank becomes %20, the percent sign %25 and the lone byte E9
    // becomes %E9, so a name that is not UTF-8 can be restored exactly.
    EXPECT_EQ(m.captured(1).toLatin1(), real + "b%2050%25%E9.txt");
    const QDateTime when = QDateTime::fromString(m.captured(2), Qt::ISODate);
    EXPECT_GE(when, start.addSecs(-1));
    EXPECT_LE(when, QDateTime::currentDateTime().addSecs(1));
    // Readable by the owner only, since the info gives away the file's former path.
    EXPECT_EQ(Stat(home.Trash() + "info/" + name + ".3.trashinfo").st_mode & 0777, 0600u);
    // QTemporaryDir cannot remove a name that is not UTF-8.
    for (const QByteArray& left : {"files/" + name + ".2", "files/" + name + ".3",
                                   "info/" + name + ".trashinfo", "info/" + name + ".3.trashinfo"})
        ::unlink((home.Trash() + left).constData());
}

TEST(Trash, InfoTextIsPercentEncodedLocalTime)
{
    const QDateTime when(QDate(2004, 8, 31), QTime(22, 32, 8));
    // Slashes stay as they are, and so do the marks after x; a letter of two UTF-8 bytes gives two
    // escapes, %C3%A9. The date is written without a zone.
    EXPECT_EQ(TTrash::InfoText("/home/u/a b/\xC3\xA9#?&=+;x-_.!~*'()", when),
              QByteArray("[Trash Info]\nPath=/home/u/a%20b/%C3%A9%23%3F%26%3D%2B%3Bx-_.!~*'()\n"
                         "DeletionDate=2004-08-31T22:32:08\n"));
}

// The other file system's trash: .Trash/UID when .Trash is sticky and no link, else
// .Trash-UID made 0700; paths in the .trashinfo relative to the top folder.
TEST(Trash, SecondFileSystemUsesItsOwnTrash)
{
    // The effective user, as it is the one that owns the files a process makes.
    const QByteArray uid = QByteArray::number(qulonglong(::geteuid()));
    struct TCase {
        const char* Name;
        std::function<void(const QByteArray& top)> Prepare;
        QByteArray Trash;  // where it goes, under the top folder; empty: refused
    };
    const TCase cases[] = {
        {"nothing there: .Trash-UID is made", [](const QByteArray&) {}, ".Trash-" + uid},
        {"a sticky .Trash",
         [](const QByteArray& top) {
             // The umask takes bits away from the mode given to mkdir(), so chmod() sets them
             // again exactly, the sticky bit included.
             ASSERT_EQ(::mkdir((top + ".Trash").constData(), 01777), 0);
             ::chmod((top + ".Trash").constData(), 01777);
         },
         ".Trash/" + uid},
        {"a .Trash that is not sticky is not used",
         [](const QByteArray& top) { ASSERT_EQ(::mkdir((top + ".Trash").constData(), 0777), 0); },
         ".Trash-" + uid},
        {"a .Trash that is a link is not used",
         [](const QByteArray& top) {
             // The target alone would be a usable .Trash, sticky and on the same file system. Only
             // its being reached through a link rules it out.
             ASSERT_EQ(::mkdir((top + "elsewhere").constData(), 01777), 0);
             ::chmod((top + "elsewhere").constData(), 01777);
             ASSERT_EQ(::symlink("elsewhere", (top + ".Trash").constData()), 0);
         },
         ".Trash-" + uid},
        {"no usable trash: refused, never deleted",
         [&](const QByteArray& top) { Write(top + ".Trash-" + uid, "a file, not a folder"); }, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new file system for each case, so that a trash made in one is not found by the next.
        TMount fs(TMount::TKind::Tmpfs);
        if (!fs.Mounted())
            GTEST_SKIP() << "a second file system is needed: " << fs.Reason().toStdString();
        TDataHome home;
        // The root ends in a slash, so names are simply appended.
        const QByteArray top = fs.Root();
        ASSERT_EQ(::mkdir((top + "photos").constData(), 0755), 0);
        Write(top + "photos/a.jpg", "same");
        Write(top + "photos/b.jpg", "same");
        c.Prepare(top);
        // The first path, a.jpg, is kept, so b.jpg is the single member that goes to the trash.
        std::vector<TActionMember> members =
            Read({{top + "photos/a.jpg", 1}, {top + "photos/b.jpg", 1}});
        SelectAllButOne(members, TKeepRule::First);
        TCheckedAction action(TActionKind::Trash, members);
        action.Run();
        EXPECT_FALSE(Exists(home.Trash())) << "the home trash is on another file system";
        // In the refused case there is no .Trash, and the name .Trash-UID is held by a plain file,
        // so both places are ruled out. The file has to stay where it is: neither deletion nor a
        // copy to the home trash may stand in for the move.
        if (c.Trash.isEmpty()) {
            EXPECT_EQ(Outcomes(action), std::vector<O>{O::NoTrash});
            EXPECT_EQ(ActionRefusalText(action.Results()[0]), "no trash on this file system");
            EXPECT_EQ(Read(top + "photos/b.jpg"), QByteArray("same"));
            continue;
        }
        ASSERT_EQ(Outcomes(action), std::vector<O>{O::Done});
        EXPECT_FALSE(Exists(top + "photos/b.jpg"));
        const QByteArray trash = top + c.Trash + '/';
        EXPECT_EQ(Read(trash + "files/b.jpg"), QByteArray("same"));
        // The path starts at the top folder, not at the root, so it stays right when the file
        // system is mounted elsewhere.
        EXPECT_TRUE(
            Read(trash + "info/b.jpg.trashinfo").startsWith("[Trash Info]\nPath=photos/b.jpg\n"));
        // The mask 07777 takes in the sticky and set-id bits too, so the mode must be 0700 and
        // nothing more.
        EXPECT_EQ(Stat(trash).st_mode & 07777, 0700u);
        // In the trash specification this file caches the sizes of trashed folders; trashing a
        // single file has no need of it.
        EXPECT_FALSE(Exists(trash + "directorysizes"));
    }
}

TEST(Trash, ACheckThatFailsAtTheLastMomentLeavesNoInfo)
{
    TDataHome home;
    TTestTree t;
    const QByteArray r = t.NativeRoot();
    Write(r + "a", "same");
    Write(r + "b", "same");
    std::vector<TActionMember> members = Read({{r + "a", 1}, {r + "b", 1}});
    members[1].Selected = true;
    TCheckedAction action(TActionKind::Trash, members);
    // The hook sits between writing the info and moving the file. A change made here passes the
    // earlier checks and can be caught only by one made right before the move. "sam3" is as long
    // as "same", so the size does not tell.
    action.BeforeChange = [&](int) {
        // The .trashinfo is there already when the file changes.
        EXPECT_TRUE(Exists(home.Trash() + "info/b.trashinfo"));
        Rewrite(r + "b", "sam3");
    };
    action.Run();
    EXPECT_EQ(Outcomes(action), std::vector<O>{O::Changed});
    EXPECT_EQ(Read(r + "b"), QByteArray("sam3"));
    // The info was written for a move that did not happen; left behind, it would list a file that
    // is not in the trash.
    EXPECT_FALSE(Exists(home.Trash() + "info/b.trashinfo"));
    EXPECT_FALSE(Exists(home.Trash() + "files/b"));
}

// A watcher looks at every name all the time the links are swapped in: none is ever missing.
TEST(Link, TheNameNeverVanishes)
{
    TTestTree t;
    const QByteArray r = t.NativeRoot();
    // 150 sets of three files give 300 swaps, enough time for the watcher to meet a gap if there
    // were one.
    constexpr int kSets = 150;
    std::vector<std::pair<QByteArray, uint32_t>> files;
    for (int set = 0; set < kSets; ++set) {
        for (const char* n : {"a", "b", "c"}) {
            const QByteArray path = r + QByteArray::number(set) + n;
            // Each set has a content of its own, so a link made to a file of another set would
            // show in the comparison at the end.
            Write(path, PatternBytes(5000, uint32_t(set + 1)));
            files.push_back({path, uint32_t(set)});
        }
    }
    std::vector<TActionMember> members = Read(files);
    SelectAllButOne(members, TKeepRule::First);
    std::atomic<bool> done{false};
    std::atomic<int> missing{0}, looks{0};
    // Reads the list of files, which nothing alters during the run, and shares only atomics with
    // the test. It holds references to locals and therefore has to be joined before they go.
    std::thread watcher([&] {
        while (!done.load()) {
            for (const auto& [path, set] : files) {
                struct stat st {};
                // A swap that removed the old name before making the new one would leave a moment
                // in which this call fails.
                if (::lstat(path.constData(), &st) != 0)
                    missing.fetch_add(1);
            }
            looks.fetch_add(1);
        }
    });
    TCheckedAction action(TActionKind::Link, members);
    action.Start();
    action.Join();
    done = true;
    watcher.join();
    EXPECT_EQ(missing.load(), 0);
    // Without a single full pass, a count of zero missing names would prove nothing.
    EXPECT_GT(looks.load(), 0);
    for (const TActionResult& res : action.Results())
        ASSERT_EQ(res.Outcome, O::Done);
    for (int set = 0; set < kSets; ++set) {
        const QByteArray base = r + QByteArray::number(set);
        EXPECT_EQ(Stat(base + "b").st_ino, Stat(base + "a").st_ino);
        EXPECT_EQ(Stat(base + "c").st_ino, Stat(base + "a").st_ino);
        // Exactly three names for the inode: a fourth would be a temporary link left behind.
        EXPECT_EQ(Stat(base + "a").st_nlink, 3u);
        EXPECT_EQ(Read(base + "c"), PatternBytes(5000, uint32_t(set + 1)));
    }
    // No temporary name is left.
    EXPECT_EQ(QDir(t.Root()).entryList(QDir::Files | QDir::Hidden).size(), kSets * 3);
}

TEST(Link, RefusedWhereALinkWouldChangeSomething)
{
    TTestTree t;
    const QByteArray r = t.NativeRoot();
    TMount fs(TMount::TKind::Tmpfs);
    struct TCase {
        const char* Name;
        QByteArray Keep, Member;
        mode_t KeepMode, MemberMode;
        O Expected;
    };
    // Hard links share one inode and with it one mode. Linking b to a would turn its 0600 into
    // 0644 and open the file to others, hence the refusal.
    std::vector<TCase> cases = {
        {"permission bits differ", r + "a", r + "b", 0644, 0600, O::OwnerDiffers},
        {"the same bits: done", r + "c", r + "d", 0640, 0640, O::Done},
    };
    // The third case needs a second file system. Without one the other cases still run, and the
    // skip is reported only at the end.
    if (fs.Mounted())
        cases.push_back(
            {"across file systems", r + "e", fs.Root() + "f", 0644, 0644, O::OtherFileSystem});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Write(c.Keep, "same", c.KeepMode);
        Write(c.Member, "same", c.MemberMode);
        std::vector<TActionMember> members = Read({{c.Keep, 1}, {c.Member, 1}});
        members[1].Selected = true;
        const ino_t inode = Stat(c.Member).st_ino;
        TCheckedAction action(TActionKind::Link, members);
        action.Run();
        EXPECT_EQ(Outcomes(action), std::vector<O>{c.Expected});
        // Both ways at once: a member that was linked must have a new inode, a refused one must
        // still have its own.
        EXPECT_EQ(Stat(c.Member).st_ino == inode, c.Expected != O::Done);
    }
    if (!fs.Mounted())
        GTEST_SKIP() << "across file systems not tried: " << fs.Reason().toStdString();
}

// Real failures in the swap: the link cannot be made (a folder the process may not write),
// or the file changes after the link was made. The name stays, as it was; no temporary name.
TEST(Link, AFailedSwapLeavesTheNameAsItWas)
{
    TTestTree t;
    t.MakeDir("ro");
    const QByteArray r = t.NativeRoot();
    Write(r + "a", "same");
    Write(r + "ro/b", "same");
    Write(r + "c", "same");
    Write(r + "d", "same");

    {
        std::vector<TActionMember> members = Read({{r + "a", 1}, {r + "ro/b", 1}});
        members[1].Selected = true;
        const ino_t inode = Stat(r + "ro/b").st_ino;
        // Done after the files are written and read, as nothing can be made in the folder from
        // here on. The right to write is given back after the run, or the tree could not be
        // removed.
        ASSERT_EQ(::chmod((r + "ro").constData(), 0555), 0);
        TCheckedAction action(TActionKind::Link, members);
        {
            // Root is not held back by permission bits, so without this guard the link would
            // succeed in a run as root. It has to cover the whole of Run().
            const TObeyPermissions obey;  // on this thread, where Run() runs
            action.Run();
        }
        ::chmod((r + "ro").constData(), 0755);
        ASSERT_EQ(Outcomes(action), std::vector<O>{O::Failed});
        EXPECT_EQ(action.Results()[0].Error, EACCES);
        EXPECT_EQ(Stat(r + "ro/b").st_ino, inode);
        // Hidden files are listed too, so a temporary name beginning with a dot would be found.
        EXPECT_EQ(QDir(t.Path("ro")).entryList(QDir::Files | QDir::Hidden), QStringList{"b"});
    }
    {
        std::vector<TActionMember> members = Read({{r + "c", 1}, {r + "d", 1}});
        members[1].Selected = true;
        TCheckedAction action(TActionKind::Link, members);
        action.BeforeChange = [&](int) {
            // The temporary link is there; the file changes before the swap.
            Rewrite(r + "d", "sam3");
        };
        action.Run();
        EXPECT_EQ(Outcomes(action), std::vector<O>{O::Changed});
        EXPECT_EQ(Read(r + "d"), QByteArray("sam3"));
        // While the hook ran, the temporary link made this 2; back at 1, the link is gone.
        EXPECT_EQ(Stat(r + "c").st_nlink, 1u);
    }
    // Only the files directly in the root are listed; the folder ro was looked at above.
    const QStringList left = QDir(t.Root()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left, (QStringList{"a", "c", "d"}));
}

// Whether some of the file's storage is shared with another file.
bool SharesStorage(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The kernel fills in a header followed by an array of extents, so the buffer has room for the
    // header and eight entries. It starts zeroed because the request fields not set below must be
    // 0.
    alignas(fiemap) char buffer[sizeof(fiemap) + 8 * sizeof(fiemap_extent)] = {};
    auto* map = reinterpret_cast<fiemap*>(buffer);
    // The largest length there is, which covers the file to its end.
    map->fm_length = ~0ull;
    // Has the file written out first; data still waiting in memory may have no place on the disk
    // yet and so no extent to report.
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = 8;
    const bool ok = ::ioctl(fd, FS_IOC_FIEMAP, map) == 0;
    ::close(fd);
    // A file without extents, an empty one for example, shares nothing.
    if (!ok || map->fm_mapped_extents == 0)
        return false;
    // A single extent without the flag gives false, so true means that all the extents returned,
    // eight at most, are shared.
    for (uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
        if ((map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED) == 0)
            return false;
    }
    return true;
}

TEST(Reflink, SharesStorageOnXfsKeepingNameOwnerModeAndTimes)
{
    TMount fs(TMount::TKind::XfsReflink);
    if (!fs.Mounted())
        GTEST_SKIP() << "no XFS with reflink: " << fs.Reason().toStdString();
    const QByteArray r = fs.Root();
    // Larger than one FIDEDUPERANGE step, so the kernel is asked several times.
    const QByteArray big = PatternBytes(TCheckedAction::kDedupeStep * 2 + 12345, 3);
    // Two full steps and a rest of 12345 bytes. Mode and owner are made to differ between the pair
    // on purpose: hard links are refused there, while shared storage leaves each file its own.
    Write(r + "keep", big, 0644);
    Write(r + "dup", big, 0600);
    Write(r + "small-keep", "a small file");
    Write(r + "small-dup", "a small file");
    ASSERT_EQ(::chown((r + "dup").constData(), 1234, 5678), 0);
    // A modification time far in the past, so that a write that set it to now could not go
    // unnoticed.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (r + "dup").constData(), old, 0), 0);
    ::sync();
    // The starting point: only because nothing is shared now does the same question after the run
    // show the work of the action.
    EXPECT_FALSE(SharesStorage(r + "dup"));
    const struct stat before = Stat(r + "dup");

    std::vector<TActionMember> members =
        Read({{r + "dup", 1}, {r + "keep", 1}, {r + "small-dup", 2}, {r + "small-keep", 2}});
    // In path order each dup comes before its keep, so the kept members are at index 1 and 3. This
    // also shows that the kept one need not be first.
    members[0].Selected = members[2].Selected = true;
    TCheckedAction action(TActionKind::Reflink, members);
    action.Run();
    ASSERT_EQ(Outcomes(action), (std::vector<O>{O::Done, O::Done}));
    EXPECT_EQ(action.Results()[0].Kept, 1);

    const struct stat after = Stat(r + "dup");
    EXPECT_TRUE(SharesStorage(r + "dup"));
    EXPECT_TRUE(SharesStorage(r + "keep"));
    // Unlike a hard link, the file keeps its own inode, and so its own owner, mode and times; only
    // the blocks below it are shared.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, 1234u);
    EXPECT_EQ(after.st_gid, 5678u);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_nlink, 1u);
    EXPECT_EQ(Read(r + "dup"), big);
    EXPECT_EQ(Read(r + "small-dup"), QByteArray("a small file"));
}

TEST(Reflink, TheKernelFindsAFileChangedAtTheLastMoment)
{
    TMount fs(TMount::TKind::XfsReflink);
    if (!fs.Mounted())
        GTEST_SKIP() << "no XFS with reflink: " << fs.Reason().toStdString();
    const QByteArray r = fs.Root();
    const QByteArray content = PatternBytes(200000, 9);
    QByteArray changed = content;
    // One bit deep inside the file, with the size unchanged, so that only a comparison of the
    // contents can tell.
    changed[150000] = char(changed[150000] ^ 1);
    Write(r + "keep", content);
    Write(r + "dup", content);
    std::vector<TActionMember> members = Read({{r + "dup", 1}, {r + "keep", 1}});
    members[0].Selected = true;
    TCheckedAction action(TActionKind::Reflink, members);
    // Changed after the action's own checks. FIDEDUPERANGE compares the two ranges itself and
    // shares them only if they are equal, which closes this last gap.
    action.BeforeChange = [&](int) { Rewrite(r + "dup", changed); };
    action.Run();
    EXPECT_EQ(Outcomes(action), std::vector<O>{O::Changed});
    // Never overwritten with the kept bytes.
    EXPECT_EQ(Read(r + "dup"), changed);
}

TEST(Reflink, RefusedWhereTheFileSystemCannotShare)
{
    TMount fs(TMount::TKind::Tmpfs);
    if (!fs.Mounted())
        GTEST_SKIP() << "no tmpfs: " << fs.Reason().toStdString();
    const QByteArray r = fs.Root();
    Write(r + "keep", "same bytes");
    Write(r + "dup", "same bytes");
    std::vector<TActionMember> members = Read({{r + "dup", 1}, {r + "keep", 1}});
    members[0].Selected = true;
    const ino_t inode = Stat(r + "dup").st_ino;
    TCheckedAction action(TActionKind::Reflink, members);
    action.Run();
    // Told apart from Failed: the file system lacks the ability, and nothing went wrong with the
    // file.
    EXPECT_EQ(Outcomes(action), std::vector<O>{O::CannotShare});
    EXPECT_EQ(ActionRefusalText(action.Results()[0]), "file system cannot share storage");
    // The same inode with the same bytes: the refusal did not fall back to a link or a copy.
    EXPECT_EQ(Stat(r + "dup").st_ino, inode);
    EXPECT_EQ(Read(r + "dup"), QByteArray("same bytes"));
}
