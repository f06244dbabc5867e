/*
 * Turns bytes into four-character groups and back, each character carrying six bits. The reverse
 * table is computed from the alphabet at compile time, and two static assertions stop the build if
 * the alphabet changes length or repeats a character. EncodeText writes through Symbol and
 * DecodeText reads through CodecIndex, so both follow the one alphabet.
 */
#include "web/cc.h"

#include "platform/text8.h"

#include <array>

namespace sifterra {

namespace {

// The array counts its terminating NUL, hence 65.
static_assert(sizeof(CodecAlphabet) == 65, "the alphabet holds exactly 64 characters");

constexpr std::array<signed char, 256> MakeIndexTable()
{
    std::array<signed char, 256> table{};
    // The fill comes first: a byte left at 0 would pass for the alphabet's first character.
    for (auto& entry : table)
        entry = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(CodecAlphabet[i])] = static_cast<signed char>(i);
    return table;
}

constexpr std::array<signed char, 256> kIndex = MakeIndexTable();

// Every character of the alphabet must be distinct, or decoding would not invert encoding.
constexpr bool AlphabetIsPermutation()
{
    for (int i = 0; i < 64; ++i)
        if (kIndex[static_cast<unsigned char>(CodecAlphabet[i])] != i)
            return false;
    return true;
}
static_assert(AlphabetIsPermutation(), "the alphabet repeats a character");

char Symbol(int index) { return CodecAlphabet[index]; }

}  // namespace

int CodecIndex(unsigned char c) { return kIndex[c]; }

QByteArray EncodeText(const QByteArray& data)
{
    const auto* d = reinterpret_cast<const unsigned char*>(data.constData());
    const qsizetype length = data.size();
    QByteArray out;
    // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((length + 2) / 3 * 4);
    qsizetype i = 0;
    // Three bytes are 24 bits, cut into four indices: 77, 97, 110 give 19, 22, 5, 46.
    for (; i + 3 <= length; i += 3) {
        const int a = d[i], b = d[i + 1], c = d[i + 2];
        out.append(Symbol(a >> 2));
        out.append(Symbol(((a & 3) << 4) | (b >> 4)));
        out.append(Symbol(((b & 15) << 2) | (c >> 6)));
        out.append(Symbol(c & 63));
    }
    // Two leftover bytes fill three symbols, the last one's low two bits zero; a single byte fills
    // two, with four zero bits.
    if (length - i == 2) {
        const int a = d[i], b = d[i + 1];
        out.append(Symbol(a >> 2));
        out.append(Symbol(((a & 3) << 4) | (b >> 4)));
        out.append(Symbol((b & 15) << 2));
        out.append('=');
    } else if (length - i == 1) {
        const int a = d[i];
        out.append(Symbol(a >> 2));
        out.append(Symbol((a & 3) << 4));
        out.append("==");
    }
    return out;
}

QByteArray DecodeText(const QByteArray& text)
{
    const auto* c = reinterpret_cast<const unsigned char*>(text.constData());
    const qsizetype groups = text.size() / 4;
    QByteArray out;
    out.reserve(groups * 3);
    for (qsizetype g = 0; g < groups; ++g) {
        const unsigned char* q = c + g * 4;
        // C++ division truncates toward zero and the remainder takes the dividend's sign,
        // which is exactly the arithmetic the stored texts were made for (index -1 included).
        const int i1 = CodecIndex(q[0]);
        const int i2 = CodecIndex(q[1]);
        // The two pads are tested separately, so "=" in third place drops only the middle byte.
        const bool third = q[2] != '=';
        const bool fourth = q[3] != '=';
        const int i3 = third ? CodecIndex(q[2]) : 0;
        const int i4 = fourth ? CodecIndex(q[3]) : 0;
        // The cast keeps the low eight bits: indices -1 and 0 give -4, stored as 252.
        out.append(static_cast<char>(static_cast<unsigned char>(4 * i1 + i2 / 16)));
        if (third)
            out.append(static_cast<char>(static_cast<unsigned char>(16 * (i2 % 16) + i3 / 4)));
        if (fourth)
            out.append(static_cast<char>(static_cast<unsigned char>(64 * (i3 % 4) + i4)));
    }
    return out;
}

QString DecodeStoredText(const char* encoded)
{
    return DecodeText8(DecodeText(QByteArray(encoded)));
}

}  // namespace sifterra
