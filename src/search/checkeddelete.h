#pragma once
// Deleting duplicates without losing data: just before each removal the file must still be the
// one that was read, and its set must keep a copy that stays, unchanged and equal byte for
// byte now. The checks read whole files, so one command runs on a thread of its own; the
// window only starts it, polls its progress and takes the outcomes.

#include "engine/filestamp.h"
#include "search/filecommand.h"

#include <QByteArray>
#include <cstdint>
#include <vector>

namespace sifterra {

// One listed member of a set the command touches.
struct TDeleteMember {
    QByteArray Path;   // native, absolute
    TFileStamp Stamp;  // as it was when read; not Regular() when it was not read
    uint32_t Set = 0;  // members of one set share it
    bool Selected = false;
    // Every member of its set is selected and the user confirmed losing them all: no copy need
    // stay. The other tests still hold.
    bool Waived = false;
};

enum class TDeleteOutcome {
    Deleted,
    Gone,        // no longer there: nothing left to delete
    Changed,     // not the file that was read (other bytes, times, a link, another inode)
    NoCopyLeft,  // no member that stays is an unchanged, byte-equal copy
    Failed,      // the system refused; Error tells why
    Stopped,     // not tried: the command was stopped first
};

struct TDeleteResult {
    int Member = -1;  // index into the members
    TDeleteOutcome Outcome = TDeleteOutcome::Stopped;
    int Error = 0;  // errno of Failed
};

class TCheckedDeletion final : public TFileCommand {
public:
    explicit TCheckedDeletion(std::vector<TDeleteMember> members);
    // Stops and waits: files not reached yet are not deleted.
    ~TCheckedDeletion() override;

    void Run() override;
    // One per selected member, in the members' order.
    const std::vector<TDeleteResult>& Results() const { return FResults; }
    const std::vector<TDeleteMember>& Members() const { return FMembers; }

private:
    TDeleteResult DeleteOne(int member);

    std::vector<TDeleteMember> FMembers;
    std::vector<TDeleteResult> FResults;
};

}  // namespace sifterra
