#pragma once
// Drives a TLaneDigest the way the duplicates phase does, for the tests, the fuzz target and the
// benchmark: every busy lane gets one piece of its message a step, then one Run; a lane whose
// message has ended is finalised and at once starts the next message, so lanes finish at
// different times and freed lanes are reused.

#include "engine/md5lanes.h"

#include <algorithm>
#include <vector>

namespace sifterra::test {

// `piece(lane, left)` gives the size of the lane's next piece (cut to `left`, what remains of its
// message); `done(index, digest)` receives each message's digest. Message is any byte container
// with data() and size().
template <class Message, class PieceRule, class OnDigest>
void FeedThroughLanes(TLaneDigest& lanes, const std::vector<Message>& messages, PieceRule&& piece,
                      OnDigest&& done)
{
    const size_t width = size_t(lanes.Width());
    std::vector<size_t> message(width, SIZE_MAX), pos(width, 0);
    size_t next = 0;
    for (;;) {
        bool busy = false;
        for (size_t i = 0; i < width; ++i) {
            if (message[i] == SIZE_MAX && next < messages.size()) {
                lanes.Start(int(i));
                message[i] = next++;
                pos[i] = 0;
            }
            if (message[i] == SIZE_MAX)
                continue;
            busy = true;
            const Message& m = messages[message[i]];
            const size_t left = size_t(m.size()) - pos[i];
            const size_t count = std::min(left, size_t(piece(int(i), left)));
            lanes.Feed(int(i), reinterpret_cast<const uint8_t*>(m.data()) + pos[i], count);
            pos[i] += count;
        }
        if (!busy)
            return;
        lanes.Run();
        for (size_t i = 0; i < width; ++i) {
            if (message[i] == SIZE_MAX || pos[i] != size_t(messages[message[i]].size()))
                continue;
            uint8_t digest[16];
            lanes.Final(int(i), digest);
            done(message[i], digest);
            message[i] = SIZE_MAX;
        }
    }
}

}  // namespace sifterra::test
