/*
 * Passes each payload to its target's matching handler, doing nothing for a null target or an
 * unset handler; non-empty stamps go out ahead of the file lists.
 */
#include "engine/handoff.h"

namespace sifterra {

void TWriteResultsUI::Deliver()
{
    if (FTarget && FTarget->DoWriteStamps && !FStamps.empty())
        FTarget->DoWriteStamps(FStamps);
    if (FTarget && FTarget->DoWriteResults)
        FTarget->DoWriteResults(FFol, FFil);
}

void TWriteDigestsUI::Deliver()
{
    if (FTarget && FTarget->DoWriteDigests)
        FTarget->DoWriteDigests(FResults);
}

void TWriteMessageUI::Deliver()
{
    if (FTarget && FTarget->DoWriteMessage)
        FTarget->DoWriteMessage(FMsg);
}

}  // namespace sifterra
