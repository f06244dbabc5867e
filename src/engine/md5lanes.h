#pragma once
// MD5 of several independent messages at once: one message per lane of a vector register
// (4 lanes with SSE2, 8 with AVX2, 16 with AVX-512), the width chosen at run time from what the
// processor offers. Every lane's digest equals the scalar unit's for the same bytes.

#include "engine/md5.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sifterra {

// The lanes the run-time choice gives: 1, 4, 8 or 16. SIFTERRA_MD5_LANES=1|4|8|16 asks for a
// width; one the processor lacks gives the widest it has below it.
int DigestLaneWidth();
// "scalar", "sse2", "avx2" or "avx512": the kind behind DigestLaneWidth(), for reports.
const char* DigestLaneKind();
// The width a request for `width` lanes gets on this processor: the widest it has that is not
// wider, at least 1.
int DigestLaneWidthFor(int width);
// The kind of kernel that serves a width DigestLaneWidthFor gives.
const char* DigestLaneKindOf(int width);

// Digests up to Width() messages side by side. One per thread; not thread-safe.
// A lane is ready for a message from the start and again after Final.
class TLaneDigest {
public:
    // A width the processor lacks gives the widest it has below it, as DigestLaneWidthFor.
    explicit TLaneDigest(int width = DigestLaneWidth());

    int Width() const { return FWidth; }
    const char* Kind() const { return DigestLaneKindOf(FWidth); }

    // The lane begins a new message; any earlier one, and a pending Feed, is dropped.
    void Start(int lane);
    // Gives the lane `count` more bytes of its message. The bytes are not copied: they must stay
    // valid and unchanged until the next Run(). A second Feed to the same lane before Run() first
    // digests the earlier one on its own (correct, but without the other lanes).
    void Feed(int lane, const void* data, size_t count);
    // Consumes every pending Feed: the whole 64-byte blocks of all lanes go through the vector
    // kernel together; partial blocks are kept in the lane as DigestUpdate does.
    void Run();
    // Pads and writes the lane's digest (after digesting a pending Feed, if any); the lane is
    // then ready for a new message.
    void Final(int lane, uint8_t digest[16]);
    // The lane's message so far (after digesting a pending Feed, if any), so that another lane
    // or the scalar unit can carry on from it.
    TDigestContext Context(int lane);
    // The lane carries on from `context`, a message begun elsewhere; a pending Feed is dropped.
    void SetContext(int lane, const TDigestContext& context);

private:
    struct TLane {
        TDigestContext Context;
        const uint8_t* Data = nullptr;  // the pending Feed, not yet digested
        size_t Count = 0;
        bool Pending = false;
    };

    // The scalar unit digests a pending Feed on its own.
    static void DigestPending(TLane& lane);

    int FWidth;
    std::vector<TLane> FLanes;
};

}  // namespace sifterra
