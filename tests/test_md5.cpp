#include "engine/md5.h"
#include "testtree.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

using namespace sifterra;

namespace {

QString Md5Text(const QByteArray& data, size_t piece = 0)
{
    TDigestContext c;
    DigestInit(c);
    if (piece == 0) {
        DigestUpdateChunked(c, data.constData(), size_t(data.size()));
    } else {
        for (qsizetype i = 0; i < data.size(); i += qsizetype(piece))
            DigestUpdate(c, data.constData() + i, std::min<size_t>(piece, size_t(data.size() - i)));
    }
    uint8_t d[16];
    DigestFinal(c, d);
    return DigestToText(d);
}

}  // namespace

TEST(Md5, Rfc1321TestSuite)
{
    const std::pair<const char*, const char*> suite[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& [input, digest] : suite)
        EXPECT_EQ(Md5Text(QByteArray(input)), QLatin1String(digest)) << input;
}

TEST(Md5, AnySplitOfTheInputGivesTheSameDigest)
{
    // Lengths around the 56- and 64-byte padding edges and the staging size.
    for (int len : {55, 56, 57, 63, 64, 65, 119, 120, 16383, 16384, 16385, 100000}) {
        const QByteArray data = test::PatternBytes(len, uint32_t(len));
        const QString expected =
            QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex().toUpper());
        EXPECT_EQ(Md5Text(data), expected) << len;
        for (size_t piece : {1u, 3u, 63u, 64u, 65u, 1000u})
            EXPECT_EQ(Md5Text(data, piece), expected) << len << " in pieces of " << piece;
    }
}

TEST(Md5, FinalWipesTheContext)
{
    TDigestContext c;
    DigestInit(c);
    DigestUpdate(c, "abc", 3);
    uint8_t d[16];
    DigestFinal(c, d);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&c);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof c, [](uint8_t b) { return b == 0; }));
}

// An empty piece adds nothing, even given as no memory at all.
TEST(Md5, AnEmptyPieceWithoutMemoryAddsNothing)
{
    TDigestContext a, b;
    DigestInit(a);
    DigestInit(b);
    DigestUpdate(a, "ab", 2);
    DigestUpdate(a, nullptr, 0);
    DigestUpdate(a, "c", 1);
    DigestUpdate(b, "abc", 3);
    uint8_t da[16], db[16];
    DigestFinal(a, da);
    DigestFinal(b, db);
    EXPECT_EQ(DigestToText(da), DigestToText(db));
}
