/*
 * Checks the codec that writes three bytes as four characters from both ends, then the texts
 * stored with it. Fixed cases pin the encoder and the decoder separately, written as alphabet
 * indices so that they hold for whatever order the alphabet has; the round trips then feed one
 * into the other. Malformed input is pinned as well, because the decoder yields definite bytes for
 * it instead of failing. The last test runs the stored texts through the same functions.
 */
#include "web/cc.h"
#include "web/storedtexts.h"

#include "platform/text8.h"
#include "testtree.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace sifterra;

namespace {

// The alphabet character with index i, so cases read as indices whatever the order is.
char S(int i) { return CodecAlphabet[i]; }

QByteArray Chars(std::initializer_list<char> chars)
{
    return QByteArray(chars.begin(), qsizetype(chars.size()));
}

// Takes ints so that cases can write 0xFF without a cast; each is cut to its low eight bits.
QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// What goes in, what must come out.
struct TCase {
    const char* what;
    QByteArray in;
    QByteArray out;
};

}  // namespace

TEST(Codec, AlphabetHoldsTheSixtyFourCharactersOnce)
{
    // In byte order, as the sort leaves it: a character missing or doubled in the alphabet shows
    // as a difference, its own order does not.
    const QByteArray expected = "+/0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    QByteArray sorted(CodecAlphabet);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, expected);
    EXPECT_EQ(CodecIndex('='), -1);
    EXPECT_EQ(CodecIndex(' '), -1);
    EXPECT_EQ(CodecIndex(0xC3), -1);
}

TEST(Codec, EncodesGroupsAndPadsTheTail)
{
    // 0x00 0xFF, for example, gives 0, 255/16 = 15 and 4*(255%16) = 60, then one pad for the third
    // byte that is not there.
    const TCase cases[] = {
        {"empty", "", ""},
        {"one byte", Bytes({0xFF}), Chars({S(63), S(48), '=', '='})},
        {"two bytes", Bytes({0x00, 0xFF}), Chars({S(0), S(15), S(60), '='})},
        {"three bytes", Bytes({0x00, 0x10, 0x83}), Chars({S(0), S(1), S(2), S(3)})},
        {"four bytes", Bytes({0xFF, 0xFF, 0xFF, 0x04}),
         Chars({S(63), S(63), S(63), S(63), S(1), S(0), '=', '='})},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(EncodeText(c.in), c.out) << c.what;
}

TEST(Codec, DecodesByTheGroupArithmetic)
{
    // Indices i1 to i4 give 4*i1 + i2/16, 16*i2 + i3/4 and 64*i3 + i4, each cut to eight bits:
    // S(10), S(20) start with 40 + 1 = 41.
    const TCase cases[] = {
        {"empty", "", ""},
        {"one character", Chars({S(5)}), ""},
        {"three characters", Chars({S(5), S(6), S(7)}), ""},
        {"a fifth character is ignored", Chars({S(0), S(1), S(2), S(3), S(9)}),
         Bytes({0x00, 0x10, 0x83})},
        {"seven characters keep one group", Chars({S(63), S(48), '=', '=', S(1), S(2), S(3)}),
         Bytes({0xFF})},
        {"one pad", Chars({S(0), S(15), S(60), '='}), Bytes({0x00, 0xFF})},
        // A third "=" drops the second byte only; the third is made with i3 = 0.
        {"pad before a character", Chars({S(10), S(20), '=', S(5)}), Bytes({41, 5})},
        // Both "=" count as index -1: 4*(-1) + 0, 16*(-1) + 7/4, 64*(7%4) + 9.
        {"pads in front", Chars({'=', '=', S(7), S(9)}), Bytes({252, 241, 201})},
        // A blank in second place: 16*(-1) + 20/4 = -11, that is 240 + 5.
        {"blank in second place", Chars({S(10), ' ', S(20), S(5)}), Bytes({40, 245, 5})},
        // A byte above 127 in first place: 4*(-1) + 33/16 = -2.
        {"high byte in first place", Chars({char(0xE9), S(33), S(0), S(0)}), Bytes({254, 16, 0})},
        // Out of the alphabet last: 64*(2%4) + (-1) = 127.
        {"unknown fourth character", Chars({S(0), S(0), S(2), '!'}), Bytes({0, 0, 127})},
        {"padded group in the middle", Chars({S(16), S(16), '=', '=', S(0), S(1), S(2), S(3)}),
         Bytes({0x41, 0x00, 0x10, 0x83})},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(DecodeText(c.in), c.out) << c.what;
}

TEST(Codec, JoinedTextsDecodeToJoinedValues)
{
    // The lengths 1, 2 and 4 put padded groups inside the joined text; c needs its length given,
    // as its leading zero byte would end it.
    const QByteArray a = "x", b = "yz", c("\0\xff\x80w", 4);
    EXPECT_EQ(DecodeText(EncodeText(a) + EncodeText(b) + EncodeText(c)), a + b + c);
}

TEST(Codec, RoundTripsAnyBytes)
{
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    EXPECT_EQ(DecodeText(EncodeText(all)), all);
    // Covers all three remainders by 3; four bytes, say, need (4 + 2)/3*4 = 8 characters.
    for (int length = 0; length <= 40; ++length) {
        const QByteArray data = test::PatternBytes(length, uint32_t(length) + 7);
        const QByteArray text = EncodeText(data);
        EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
        EXPECT_EQ(DecodeText(text), data) << length;
    }
}

TEST(Codec, StoredTextsAreWellFormedText)
{
    const char* const stored[] = {
        StoredProductName,         StoredHomeAddress,        StoredInfoLine1,
        StoredInfoLine2,           StoredDonationName,       StoredHomePageAddress,
        StoredDonationPageAddress, StoredContactPageAddress, StoredFirstQueryPrefix,
        StoredSecondQueryPrefix,   StoredMachineTextPrefix,
    };
    for (const char* text : stored) {
        const QByteArray encoded(text);
        ASSERT_EQ(encoded.size() % 4, 0) << text;
        const QByteArray plain = DecodeText(encoded);
        // Well formed means it is exactly what the encoder makes of its value.
        EXPECT_EQ(EncodeText(plain), encoded) << text;
        EXPECT_FALSE(plain.isEmpty()) << text;
        EXPECT_EQ(EncodeText8(DecodeText8(plain)), plain) << text;
        EXPECT_FALSE(DecodeStoredText(text).contains(QChar(0xFFFD))) << text;
        // Without the cast, a byte above 127 would be negative where char is signed and fail as a
        // control character.
        for (char ch : plain)
            EXPECT_GE(uchar(ch), 32) << text;
    }
    const char* const addresses[] = {
        StoredHomeAddress,
        StoredHomePageAddress,
        StoredDonationPageAddress,
        StoredContactPageAddress,
    };
    // The slash after the host belongs to the prefix, so a longer host name that begins alike does
    // not pass.
    for (const char* text : addresses)
        EXPECT_TRUE(DecodeStoredText(text).startsWith(QStringLiteral("https://sifterra.example/")))
            << text;
}
