/*
 * Deletes the selected members of duplicate sets one at a time, each only after an unselected
 * member of its set has proved to be an equal copy, unless it is Waived. Run walks the members in
 * order and records one result for each selected one, also after a stop. DeleteOne holds the file
 * open for the comparisons, then checks the name once more before unlinking it.
 */
#include "search/checkeddelete.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace sifterra {

namespace {

TDeleteOutcome OutcomeOf(const TCheckResult& check)
{
    switch (check.Check) {
    case TCheck::Same:
        return TDeleteOutcome::Deleted;
    case TCheck::Gone:
        return TDeleteOutcome::Gone;
    case TCheck::Changed:
        return TDeleteOutcome::Changed;
    case TCheck::Failed:
        break;
    }
    return TDeleteOutcome::Failed;
}

}  // namespace

TCheckedDeletion::TCheckedDeletion(std::vector<TDeleteMember> members)
    : FMembers(std::move(members))
{
    for (const TDeleteMember& m : FMembers)
        FTotal += m.Selected ? 1 : 0;
}

TCheckedDeletion::~TCheckedDeletion() { StopAndJoin(); }

void TCheckedDeletion::Run()
{
    FResults.reserve(size_t(FTotal));
    for (int i = 0; i < int(FMembers.size()); ++i) {
        if (!FMembers[size_t(i)].Selected)
            continue;
        // Going on instead of breaking off gives the remaining selected members their Stopped
        // results.
        if (StopRequested())
            FResults.push_back({i, TDeleteOutcome::Stopped, 0});
        else
            FResults.push_back(DeleteOne(i));
        FileDone();
    }
    MarkFinished();
}

TDeleteResult TCheckedDeletion::DeleteOne(int member)
{
    const TDeleteMember& m = FMembers[size_t(member)];
    const auto fail = [&](TDeleteOutcome outcome, int error = 0) {
        return TDeleteResult{member, outcome, error};
    };
    const auto failCheck = [&](const TCheckResult& check) {
        return fail(OutcomeOf(check), check.Error);
    };
    const TPlace place(m.Path);
    // Still the file that was read: not a link, same inode, size and times.
    if (const TCheckResult check = CheckStillRead(place, m.Stamp); !check.Ok())
        return failCheck(check);

    if (!m.Waived) {
        TOwnedFd fd;
        if (const TCheckResult check = OpenStillRead(place, m.Stamp, fd); !check.Ok())
            return failCheck(check);
        bool kept = false;
        // Only members that stay count as copies. Two selected members never vouch for each other,
        // so a set with all its members selected and none waived ends in NoCopyLeft and loses
        // nothing.
        for (const TDeleteMember& other : FMembers) {
            if (other.Set != m.Set || other.Selected)
                continue;
            if (StopRequested())
                return fail(TDeleteOutcome::Stopped);
            if (FCopies.IsEqualCopy(other.Path, other.Stamp, fd.Get(), m.Stamp)) {
                kept = true;
                break;
            }
        }
        // Catches a stop that came during the last comparison: it goes before NoCopyLeft, and even
        // when a copy was found the file is then left alone.
        if (StopRequested())
            return fail(TDeleteOutcome::Stopped);
        if (!kept)
            return fail(TDeleteOutcome::NoCopyLeft);
    }

    // The name must still lead to that inode at the moment it goes.
    if (const TCheckResult check = CheckStillRead(place, m.Stamp); !check.Ok())
        return failCheck(check);
    if (::unlinkat(place.Dir.Get(), place.Name.constData(), 0) != 0) {
        const int err = errno;
        return fail(err == ENOENT || err == ENOTDIR ? TDeleteOutcome::Gone : TDeleteOutcome::Failed,
                    err);
    }
    return TDeleteResult{member, TDeleteOutcome::Deleted, 0};
}

}  // namespace sifterra
