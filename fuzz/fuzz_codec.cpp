// libFuzzer target for the codec of the stored texts: any input decodes without fault, and any
// bytes come back whole from encoding and decoding.

#include "web/cc.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace sifterra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));

    // Taken as a text: one to three bytes for each whole group of four, the tail ignored.
    const qsizetype groups = input.size() / 4;
    const qsizetype decoded = DecodeText(input).size();
    if (decoded < groups || decoded > groups * 3)
        std::abort();

    // Taken as data: four characters for every started group of three, and the same bytes back.
    const QByteArray text = EncodeText(input);
    if (text.size() != (input.size() + 2) / 3 * 4)
        std::abort();
    for (char c : text)
        if (c != '=' && CodecIndex(uchar(c)) < 0)
            std::abort();
    if (DecodeText(text) != input)
        std::abort();
    return 0;
}
