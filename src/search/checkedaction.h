#pragma once
// Acting on whole duplicate sets without losing data: in each set the selected members are
// moved to the trash, deleted, replaced by hard links to a member that stays, or made to share
// its storage. Before anything is done the deletion's checks hold for the whole set (every
// member still the file that was read, a member that stays equal byte for byte now); a set
// where anything changed is left whole. Runs on a thread of its own like TCheckedDeletion: the
// window or the command line starts it, polls its progress, may stop it between files, and
// takes one result per selected member.

#include "engine/filestamp.h"
#include "platform/trash.h"
#include "search/filecommand.h"

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <functional>
#include <vector>

namespace sifterra {

enum class TActionKind { Trash, Delete, Link, Reflink };
enum class TKeepRule { First, Oldest, Newest };

// One listed member of a set.
struct TActionMember {
    QByteArray Path;        // native
    TFileStamp Stamp;       // as it was when read; not Regular() when it was not read
    uint32_t Set = 0;       // members of one set share it
    bool Selected = false;  // acted on; the others of its set stay
};

// Selects in every set all members but the one the rule keeps: the first in full-path order
// (bytes), the oldest or the newest (modification time; ties by full path). A member under a
// protected folder (resolved, absolute) is never selected: a set with such members keeps them
// all and has the others selected. A member whose folder cannot be resolved counts as
// protected when folders are given.
void SelectAllButOne(std::vector<TActionMember>& members, TKeepRule rule,
                     const QList<QByteArray>& protectedFolders = {});
// Selects, in every set with members under one of the folders (resolved, absolute), all its
// other members; sets with none there get nothing selected.
void SelectOutsideFolders(std::vector<TActionMember>& members, const QList<QByteArray>& folders);
// The absolute path with every link of its folder resolved; empty when it cannot be.
QByteArray ResolvedPath(const QByteArray& path);
// An existing folder, absolute, every link resolved, no trailing '/' (but "/"); empty when it
// cannot be resolved. What the folder arguments above take.
QByteArray ResolvedFolder(const QByteArray& folder);

enum class TActionOutcome {
    Done,             // acted on (or, in a dry run, would be)
    Gone,             // no longer there
    Changed,          // not the file that was read
    SetChanged,       // another member of its set changed: the set is left whole
    NoCopyLeft,       // no member that stays is an unchanged, byte-equal copy
    OtherFileSystem,  // a hard link cannot reach the kept member
    OwnerDiffers,     // a hard link would change its owner, group or permissions
    NoTrash,          // no usable trash on its file system
    CannotShare,      // the file system cannot share storage
    Failed,           // the system refused; Error tells why
    Stopped,          // not tried: the command was stopped first
};

struct TActionResult {
    int Member = -1;  // index into the members
    TActionOutcome Outcome = TActionOutcome::Stopped;
    int Error = 0;  // errno of Failed and Gone
    int Kept = -1;  // the member that stays, checked equal (Done)
};

// The text a refusal is named with ("changed since the search", ...).
QByteArray ActionRefusalText(const TActionResult& result);
// "trash", "delete", "link", "reflink".
const char* ActionName(TActionKind kind);

class TCheckedAction final : public TFileCommand {
public:
    // A dry run makes every check that changes nothing and acts on nothing.
    TCheckedAction(TActionKind kind, std::vector<TActionMember> members, bool dryRun = false);
    // Stops and waits: files not reached yet are not touched, none is left half-done.
    ~TCheckedAction() override;

    void Run() override;
    // One per selected member, in the members' order (after Finished(), and Join()).
    const std::vector<TActionResult>& Results() const { return FResults; }
    const std::vector<TActionMember>& Members() const { return FMembers; }
    TActionKind Kind() const { return FKind; }

    // Runs on the command's thread after every check, just before a member is changed: where
    // a test changes the file system at the last moment.
    std::function<void(int member)> BeforeChange;

    // The most one FIDEDUPERANGE call is asked to share (the kernel may do less).
    static constexpr int64_t kDedupeStep = int64_t(16) << 20;

private:
    void RunSet(const std::vector<int>& set);
    // Checks the whole set before any member is touched; false when it must be left whole.
    bool CheckSet(const std::vector<int>& set, std::vector<int>& kept);
    TActionResult ActOn(int member, int kept);
    TActionResult Link(int member, int kept, const TPlace& place, const TPlace& keepPlace);
    TActionResult Reflink(int member, int kept, const TPlace& place, const TPlace& keepPlace);
    void SetResult(const TActionResult& result);

    TActionKind FKind;
    std::vector<TActionMember> FMembers;
    // What each stays as now: a hard link made to a kept member changes its ctime.
    std::vector<TFileStamp> FExpected;
    bool FDryRun;
    std::vector<TActionResult> FResults;
    std::vector<int> FSlot;  // member -> its result, -1 when not selected
    TTrash FTrash;
};

}  // namespace sifterra
