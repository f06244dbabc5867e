/*
 * Chooses which members of duplicate sets to act on, then trashes, deletes, hard-links or reflinks
 * them set by set. The two Select functions set the Selected flags from paths whose folders are
 * resolved. Run groups the members into sets, CheckSet pairs each selected member with an equal
 * one that stays, and ActOn checks both again before the change. FExpected carries the stamps
 * through these steps and is refreshed when our own link alters a kept file's ctime, so that it is
 * not taken for a foreign change.
 */
#include "search/checkedaction.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <map>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sifterra {

namespace {

using O = TActionOutcome;

TActionOutcome OutcomeOf(const TCheckResult& check)
{
    switch (check.Check) {
    case TCheck::Same:
        return O::Done;
    case TCheck::Gone:
        return O::Gone;
    case TCheck::Changed:
        return O::Changed;
    case TCheck::Failed:
        break;
    }
    return O::Failed;
}

// Compares whole path components: with folder "/a/b", "/a/b/c" is under it but "/a/bc" is not.
// Once equality is ruled out, a path starting with the folder is longer than it, so the index is
// in range.
bool Under(const QByteArray& path, const QByteArray& folder)
{
    if (folder == "/")
        return path.startsWith('/');
    return path == folder || (path.startsWith(folder) && path[folder.size()] == '/');
}

// Accepts the ctime a change of our own gave a kept member (a new link): the same file, same
// size and modification time, is taken as it is now.
bool StillTheKept(int fd, TFileStamp& expected)
{
    const TFileStamp now = StampOfFd(fd);
    if (!now.SameFile(expected))
        return false;
    expected = now;
    return true;
}

}  // namespace

// Only the folder goes through realpath; the last name is put back as given, so a path that is
// itself a link still names the link, and the file need not exist.
QByteArray ResolvedPath(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder =
        slash < 0 ? QByteArray(".") : (slash == 0 ? QByteArray("/") : path.left(slash));
    char* real = ::realpath(folder.constData(), nullptr);
    if (!real)
        return {};
    QByteArray out(real);
    std::free(real);
    if (!out.endsWith('/'))
        out += '/';
    return out + (slash < 0 ? path : path.mid(slash + 1));
}

namespace {

// Whether a member lies under one of the folders (resolved, absolute). Each member's folder is
// resolved once; one that cannot be resolved counts as under them: never acted on.
class TFolderTest {
public:
    explicit TFolderTest(const QList<QByteArray>& folders) : FFolders(folders) {}
    bool Empty() const { return FFolders.isEmpty(); }
    bool Holds(const QByteArray& path)
    {
        if (FFolders.isEmpty())
            return false;
        const qsizetype slash = path.lastIndexOf('/');
        const QByteArray folder = slash < 0 ? QByteArray() : path.left(slash + 1);
        auto found = FResolved.find(folder);
        if (found == FResolved.end()) {
            // The made-up name "x" is the part ResolvedPath leaves alone; chopping it turns
            // "/data/x" into "/data/". A failure gives an empty result, which is cached too and
            // marks the folder as unresolvable.
            QByteArray resolved = ResolvedPath(folder + "x");  // the folder's "/" kept
            resolved.chop(1);
            found = FResolved.emplace(folder, resolved).first;
        }
        if (found->second.isEmpty())
            return true;
        const QByteArray resolved = found->second + (slash < 0 ? path : path.mid(slash + 1));
        return std::any_of(FFolders.cbegin(), FFolders.cend(),
                           [&](const QByteArray& f) { return Under(resolved, f); });
    }

private:
    const QList<QByteArray>& FFolders;
    std::map<QByteArray, QByteArray> FResolved;
};

// The members of each set, by index, sets in the order of their numbers.
std::map<uint32_t, std::vector<size_t>> SetsOf(const std::vector<TActionMember>& members)
{
    std::map<uint32_t, std::vector<size_t>> sets;
    for (size_t i = 0; i < members.size(); ++i)
        sets[members[i].Set].push_back(i);
    return sets;
}

}  // namespace

// Appending "/x" puts the folder itself into the part that gets resolved; the two bytes are then
// cut, so "/a/b/x" gives "/a/b". For "/" nothing is left after the cut, and the root is put back.
QByteArray ResolvedFolder(const QByteArray& folder)
{
    QByteArray resolved = ResolvedPath(folder + "/x");
    if (resolved.size() < 2)
        return {};
    resolved.chop(2);
    return resolved.isEmpty() ? QByteArray("/") : resolved;
}

// Overwrites Selected for every member. The rule decides only in sets without a protected member,
// so it never keeps one more beside the protected ones. Either way each set keeps at least one
// member, as CheckSet demands.
void SelectAllButOne(std::vector<TActionMember>& members, TKeepRule rule,
                     const QList<QByteArray>& protectedFolders)
{
    TFolderTest guarded(protectedFolders);
    for (auto& [set, indices] : SetsOf(members)) {
        std::vector<bool> kept(indices.size());
        bool anyGuarded = false;
        for (size_t k = 0; k < indices.size(); ++k) {
            kept[k] = guarded.Holds(members[indices[k]].Path);
            anyGuarded = anyGuarded || kept[k];
        }
        if (!anyGuarded) {
            // A strict order, so a full tie stays with the earlier index. With Oldest, times 30,
            // 10, 10 and paths a, c, b, keep moves from a to c (10 < 30), then to b (same time,
            // smaller path).
            const auto before = [&](size_t a, size_t b) {
                const TActionMember& x = members[indices[a]];
                const TActionMember& y = members[indices[b]];
                if (rule != TKeepRule::First && x.Stamp.MtimeNs != y.Stamp.MtimeNs)
                    return rule == TKeepRule::Oldest ? x.Stamp.MtimeNs < y.Stamp.MtimeNs
                                                     : x.Stamp.MtimeNs > y.Stamp.MtimeNs;
                return x.Path < y.Path;
            };
            size_t keep = 0;
            for (size_t k = 1; k < indices.size(); ++k) {
                if (before(k, keep))
                    keep = k;
            }
            kept[keep] = true;
        }
        for (size_t k = 0; k < indices.size(); ++k)
            members[indices[k]].Selected = !kept[k];
    }
}

// Needs two passes, since a member's selection depends on whether any other of its set lies under
// a folder. An empty folder list clears every Selected flag.
void SelectOutsideFolders(std::vector<TActionMember>& members, const QList<QByteArray>& folders)
{
    TFolderTest kept(folders);
    for (auto& [set, indices] : SetsOf(members)) {
        std::vector<bool> under(indices.size());
        bool any = false;
        for (size_t k = 0; k < indices.size(); ++k) {
            under[k] = kept.Holds(members[indices[k]].Path);
            any = any || under[k];
        }
        for (size_t k = 0; k < indices.size(); ++k)
            members[indices[k]].Selected = any && !under[k];
    }
}

const char* ActionName(TActionKind kind)
{
    switch (kind) {
    case TActionKind::Trash:
        return "trash";
    case TActionKind::Delete:
        return "delete";
    case TActionKind::Link:
        return "link";
    case TActionKind::Reflink:
        return "reflink";
    }
    return "";
}

QByteArray ActionRefusalText(const TActionResult& result)
{
    switch (result.Outcome) {
    case O::Done:
        return {};
    case O::Changed:
        return "changed since the search";
    case O::SetChanged:
        return "another file of its set changed since the search";
    case O::NoCopyLeft:
        return "no unchanged copy would be left";
    case O::OtherFileSystem:
        return "on another file system";
    case O::OwnerDiffers:
        return "owner or permissions differ";
    case O::NoTrash:
        return "no trash on this file system";
    case O::CannotShare:
        return "file system cannot share storage";
    case O::Stopped:
        return "not tried: stopped";
    case O::Gone:
    case O::Failed:
        break;
    }
    return QByteArray(std::strerror(result.Error));
}

// Each selected member starts with a Stopped result. FTotal doubles as the next slot number: for
// members unselected, selected, selected, FSlot becomes -1, 0, 1. FExpected starts as a copy of
// the stamps and may change later, while Members() keeps the originals.
TCheckedAction::TCheckedAction(TActionKind kind, std::vector<TActionMember> members, bool dryRun)
    : FKind(kind), FMembers(std::move(members)), FDryRun(dryRun), FTrash(!dryRun)
{
    FExpected.reserve(FMembers.size());
    FSlot.assign(FMembers.size(), -1);
    for (size_t i = 0; i < FMembers.size(); ++i) {
        FExpected.push_back(FMembers[i].Stamp);
        if (FMembers[i].Selected) {
            FSlot[i] = FTotal++;
            FResults.push_back({int(i), O::Stopped, 0, -1});
        }
    }
}

// Joins here because the thread uses this class's fields, which are gone by the time a base
// destructor runs.
TCheckedAction::~TCheckedAction() { StopAndJoin(); }

// Only for selected members, as FSlot holds -1 for the others, and once for each, as it also
// counts the file as done.
void TCheckedAction::SetResult(const TActionResult& result)
{
    FResults[size_t(FSlot[size_t(result.Member)])] = result;
    FileDone();
}

void TCheckedAction::Run()
{
    // Sets in the order of their first member; members in theirs.
    std::vector<std::vector<int>> sets;
    std::map<uint32_t, size_t> setIndex;
    for (int i = 0; i < int(FMembers.size()); ++i) {
        // A known set keeps its position and ignores the one offered. Set numbers 7, 3, 7 give the
        // groups {0, 2} and {1}: order of appearance, unlike SetsOf, which goes by number.
        const auto [at, added] = setIndex.emplace(FMembers[size_t(i)].Set, sets.size());
        if (added)
            sets.emplace_back();
        sets[at->second].push_back(i);
    }
    for (const std::vector<int>& set : sets)
        RunSet(set);
    MarkFinished();
}

// CheckSet fills kept in the order selected is built here, so selected[k] and kept[k] belong
// together. When it returns false it has already recorded a result for each selected member.
void TCheckedAction::RunSet(const std::vector<int>& set)
{
    std::vector<int> selected;
    for (const int i : set) {
        if (FMembers[size_t(i)].Selected)
            selected.push_back(i);
    }
    if (selected.empty())
        return;
    std::vector<int> kept;  // per selected member, the member checked equal to it
    if (StopRequested()) {
        for (const int i : selected)
            SetResult({i, O::Stopped, 0, -1});
        return;
    }
    if (!CheckSet(set, kept))
        return;
    for (size_t k = 0; k < selected.size(); ++k) {
        // Between files only: a file under way is finished.
        if (StopRequested())
            SetResult({selected[k], O::Stopped, 0, -1});
        else
            SetResult(ActOn(selected[k], kept[k]));
    }
}

// Checks all stamps first, then contents only if no stamp failed. Say A and B are selected and C
// stays: if B is gone, B reports Gone and A SetChanged. If C changed instead, both report
// NoCopyLeft, as no other member stays.
bool TCheckedAction::CheckSet(const std::vector<int>& set, std::vector<int>& kept)
{
    std::vector<int> selected, stays;
    for (const int i : set)
        (FMembers[size_t(i)].Selected ? selected : stays).push_back(i);
    if (stays.empty()) {
        // Every set keeps a member untouched, whatever was selected.
        for (const int i : selected)
            SetResult({i, O::NoCopyLeft, 0, -1});
        return false;
    }
    // Every selected member's own trouble, if any; the first one leaves the set whole.
    std::map<int, TActionResult> trouble;
    bool staysChanged = false, anyStays = false;
    for (const int i : set) {
        const TCheckResult check =
            CheckStillRead(TPlace(FMembers[size_t(i)].Path), FExpected[size_t(i)]);
        if (FMembers[size_t(i)].Selected) {
            if (!check.Ok())
                trouble[i] = {i, OutcomeOf(check), check.Error, -1};
        } else if (!check.Ok()) {
            staysChanged = true;
        } else {
            anyStays = true;
        }
    }
    // Each selected member against the members that stay, byte for byte.
    if (trouble.empty() && !staysChanged) {
        for (const int i : selected) {
            const TActionMember& m = FMembers[size_t(i)];
            TOwnedFd fd;
            // All comparisons read through this one descriptor, so they see the file just checked
            // even if its name passes to another file meanwhile.
            const TCheckResult check = OpenStillRead(TPlace(m.Path), FExpected[size_t(i)], fd);
            if (!check.Ok()) {
                trouble[i] = {i, OutcomeOf(check), check.Error, -1};
                break;
            }
            int equal = -1;
            for (const int s : stays) {
                if (StopRequested())
                    break;
                if (FCopies.IsEqualCopy(FMembers[size_t(s)].Path, FExpected[size_t(s)], fd.Get(),
                                        FExpected[size_t(i)])) {
                    equal = s;
                    break;
                }
            }
            // Asked before equal is looked at: a stop can end the search with equal still -1,
            // which would otherwise be reported as NoCopyLeft.
            if (StopRequested()) {
                for (const int j : selected)
                    SetResult({j, O::Stopped, 0, -1});
                return false;
            }
            if (equal < 0) {
                trouble[i] = {i, O::NoCopyLeft, 0, -1};
                break;
            }
            kept.push_back(equal);
        }
    }
    if (trouble.empty() && !staysChanged)
        return true;
    for (const int i : selected) {
        const auto found = trouble.find(i);
        if (found != trouble.end())
            SetResult(found->second);
        else
            SetResult({i, staysChanged && !anyStays ? O::NoCopyLeft : O::SetChanged, 0, -1});
    }
    return false;
}

// Repeats the stamp checks of both files, because other members of the set may have been acted on
// since CheckSet. A dry run takes this check too, but returns before BeforeChange.
TActionResult TCheckedAction::ActOn(int member, int kept)
{
    const TActionMember& m = FMembers[size_t(member)];
    const TPlace place(m.Path);
    const TPlace keepPlace(FMembers[size_t(kept)].Path);
    const auto result = [&](TActionOutcome outcome, int error = 0) {
        return TActionResult{member, outcome, error, kept};
    };
    // Both as they were checked: the member, and the member that stays.
    const auto stillBoth = [&]() -> TActionResult {
        if (const TCheckResult check = CheckStillRead(place, FExpected[size_t(member)]);
            !check.Ok())
            return result(OutcomeOf(check), check.Error);
        if (!CheckStillRead(keepPlace, FExpected[size_t(kept)]).Ok())
            return result(O::NoCopyLeft);
        return result(O::Done);
    };
    if (const TActionResult r = stillBoth(); r.Outcome != O::Done)
        return r;

    switch (FKind) {
    case TActionKind::Delete: {
        if (FDryRun)
            return result(O::Done);
        if (BeforeChange)
            BeforeChange(member);
        if (const TActionResult r = stillBoth(); r.Outcome != O::Done)
            return r;
        // The name is looked up in the folder's open descriptor, so a folder swapped along the
        // path cannot lead the deletion elsewhere. Flag 0 refuses directories.
        if (::unlinkat(place.Dir.Get(), place.Name.constData(), 0) != 0) {
            const int error = errno;
            return result(error == ENOENT ? O::Gone : O::Failed, error);
        }
        return result(O::Done);
    }
    case TActionKind::Trash: {
        if (FDryRun)
            return result(FTrash.HasTrash(place.Dir.Get(), m.Stamp.Device) ? O::Done : O::NoTrash);
        TActionResult last = result(O::Done);
        int error = 0;
        // The final check goes in as a callback. The CheckFailed outcome does not say what was
        // wrong, so last carries the actual result out to that case.
        const TTrashOutcome moved = FTrash.Move(
            place.Dir.Get(), place.Name.constData(), m.Stamp.Device,
            [&] {
                if (BeforeChange)
                    BeforeChange(member);
                last = stillBoth();
                return last.Outcome == O::Done;
            },
            &error);
        switch (moved) {
        case TTrashOutcome::Moved:
            return result(O::Done);
        case TTrashOutcome::NoTrash:
            return result(O::NoTrash);
        case TTrashOutcome::CheckFailed:
            return last;
        case TTrashOutcome::Failed:
            break;
        }
        return result(O::Failed, error);
    }
    case TActionKind::Link:
        return Link(member, kept, place, keepPlace);
    case TActionKind::Reflink:
        return Reflink(member, kept, place, keepPlace);
    }
    return result(O::Failed, EINVAL);
}

// Gives the kept file a temporary second name in the member's folder, then renames it over the
// member; deleting first would leave the name missing if linking failed. Checks that change
// nothing come first, so a dry run can report OtherFileSystem and OwnerDiffers too.
TActionResult TCheckedAction::Link(int member, int kept, const TPlace& place,
                                   const TPlace& keepPlace)
{
    const auto result = [&](TActionOutcome outcome, int error = 0) {
        return TActionResult{member, outcome, error, kept};
    };
    struct stat mine {
    }, theirs{};
    if (::fstatat(place.Dir.Get(), place.Name.constData(), &mine, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstatat(keepPlace.Dir.Get(), keepPlace.Name.constData(), &theirs, AT_SYMLINK_NOFOLLOW) !=
            0)
        return result(O::Failed, errno);
    if (mine.st_dev != theirs.st_dev)
        return result(O::OtherFileSystem);
    // One inode has one owner and one set of permissions: the name would take the kept one's.
    if (mine.st_uid != theirs.st_uid || mine.st_gid != theirs.st_gid ||
        (mine.st_mode & 07777) != (theirs.st_mode & 07777))
        return result(O::OwnerDiffers);
    if (FDryRun)
        return result(O::Done);

    TOwnedFd keepFd;
    if (!OpenStillRead(keepPlace, FExpected[size_t(kept)], keepFd).Ok())
        return result(O::NoCopyLeft);
    // The kept file itself, by its open descriptor: no name can be swapped in between.
    char source[64];
    std::snprintf(source, sizeof source, "/proc/self/fd/%d", keepFd.Get());
    QByteArray temp;
    for (int attempt = 0;; ++attempt) {
        // linkat does not replace an existing name: a clash gives EEXIST and a new random name is
        // drawn. Counting from 0 and giving up above 100 makes 102 tries at most.
        temp = ".sifterra-link-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        // The source under /proc is itself a link; AT_SYMLINK_FOLLOW makes linkat go through it to
        // the open file.
        if (::linkat(AT_FDCWD, source, place.Dir.Get(), temp.constData(), AT_SYMLINK_FOLLOW) == 0)
            break;
        const int error = errno;
        if (error != EEXIST || attempt > 100)
            return result(error == EXDEV ? O::OtherFileSystem : O::Failed, error);
    }
    // From here on, a return without a successful rename must call this, or the extra link stays
    // in the folder.
    const auto removeTemp = [&] { ::unlinkat(place.Dir.Get(), temp.constData(), 0); };
    // The new link is the kept file, and the kept file is as compared (the link changed only
    // its ctime).
    const TFileStamp made = StampAt(place.Dir.Get(), temp.constData());
    // StillTheKept comes last because it writes to FExpected: the new ctime is accepted only once
    // the temporary name is known to be the kept inode.
    if (made.Device != FExpected[size_t(kept)].Device ||
        made.Inode != FExpected[size_t(kept)].Inode ||
        !StillTheKept(keepFd.Get(), FExpected[size_t(kept)])) {
        removeTemp();
        return result(O::NoCopyLeft);
    }
    if (BeforeChange)
        BeforeChange(member);
    if (const TCheckResult check = CheckStillRead(place, FExpected[size_t(member)]); !check.Ok()) {
        removeTemp();
        return result(OutcomeOf(check), check.Error);
    }
    // The name is replaced at once: it never vanishes.
    if (::renameat(place.Dir.Get(), temp.constData(), place.Dir.Get(), place.Name.constData()) !=
        0) {
        const int error = errno;
        removeTemp();
        return result(O::Failed, error);
    }
    // The rename gave the kept file another ctime too.
    StillTheKept(keepFd.Get(), FExpected[size_t(kept)]);
    return result(O::Done);
}

// Lets the member use the kept file's storage, piece by piece. The member keeps its own inode,
// owner and permissions, so Link's comparison of these is not needed. CannotShare can only come
// from the real request, not from a dry run.
TActionResult TCheckedAction::Reflink(int member, int kept, const TPlace& place,
                                      const TPlace& keepPlace)
{
    const auto result = [&](TActionOutcome outcome, int error = 0) {
        return TActionResult{member, outcome, error, kept};
    };
    if (FDryRun)
        return result(O::Done);
    TOwnedFd fd, keepFd;
    if (const TCheckResult check = OpenStillRead(place, FExpected[size_t(member)], fd); !check.Ok())
        return result(OutcomeOf(check), check.Error);
    if (!OpenStillRead(keepPlace, FExpected[size_t(kept)], keepFd).Ok())
        return result(O::NoCopyLeft);
    if (BeforeChange)
        BeforeChange(member);

    // These errors mean that sharing is not possible for this pair of files. EXDEV is among them,
    // while Link reports it as OtherFileSystem.
    const auto cannot = [&](int error) {
        return error == EOPNOTSUPP || error == EINVAL || error == EXDEV || error == ENOTTY
                   ? result(O::CannotShare)
                   : result(O::Failed, error);
    };
    // The kernel compares the bytes itself while it shares them, so a file changed since our
    // checks is found there, never overwritten.
    const size_t bytes = sizeof(file_dedupe_range) + sizeof(file_dedupe_range_info);
    const std::unique_ptr<char[]> buffer(new char[bytes]);
    auto* range = reinterpret_cast<file_dedupe_range*>(buffer.get());
    const int64_t size = FExpected[size_t(member)].Size;
    // Moves on by what the kernel reports, not by what was asked. A 40 MiB file takes requests of
    // 16, 16 and 8 MiB if each is met in full, more if not. An empty file needs none.
    for (int64_t at = 0; at < size;) {
        // Cleared each round, as the kernel wrote its last answer into this buffer and the
        // reserved fields must be zero.
        std::memset(buffer.get(), 0, bytes);
        range->src_offset = uint64_t(at);
        range->src_length = uint64_t(std::min(kDedupeStep, size - at));
        range->dest_count = 1;
        // The kept file is the source, so it is the member's storage that gets replaced.
        range->info[0].dest_fd = fd.Get();
        range->info[0].dest_offset = uint64_t(at);
        if (::ioctl(keepFd.Get(), FIDEDUPERANGE, range) != 0)
            return cannot(errno);
        const file_dedupe_range_info& info = range->info[0];
        // Pieces shared in earlier rounds stay shared; they were equal, so the member's content is
        // not altered by them.
        if (info.status == FILE_DEDUPE_RANGE_DIFFERS)
            return result(O::Changed);
        if (info.status < 0)
            return cannot(-info.status);
        if (info.bytes_deduped == 0)
            return result(O::CannotShare);  // no progress: it would never end
        at += int64_t(info.bytes_deduped);
    }
    // Sharing storage changes no byte and no time the file shows; the kept one stays as it is.
    StillTheKept(keepFd.Get(), FExpected[size_t(kept)]);
    return result(O::Done);
}

}  // namespace sifterra
