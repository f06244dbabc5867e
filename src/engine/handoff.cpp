#include "engine/handoff.h"

namespace sifterra {

void TWriteResultsUI::Deliver()
{
    if (FTarget && FTarget->DoWriteResults)
        FTarget->DoWriteResults(FSource, FFol, FFil, FMd5);
}

void TWriteMessageUI::Deliver()
{
    if (FTarget && FTarget->DoWriteMessage)
        FTarget->DoWriteMessage(FMsg);
}

}  // namespace sifterra
