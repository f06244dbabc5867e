/*
 * Checks the one-message MD5 context from start to final digest, against the RFC 1321 table and
 * against Qt's own MD5. Text digests come from one helper that drives init, update and final in
 * that order, through either the chunked or the plain update. Other tests drive the context
 * directly to see its state after the final step and the effect of an empty update.
 */
#include "engine/md5.h"
#include "testtree.h"

#include "rfc1321.h"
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
        // The last piece is cut to what is left: 65 bytes in pieces of 64 go in as 64, then 1.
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
    const auto& suite = test::kRfc1321Suite;
    for (const auto& [input, digest] : suite)
        EXPECT_EQ(Md5Text(QByteArray(input)), QLatin1String(digest)) << input;
}

TEST(Md5, AnySplitOfTheInputGivesTheSameDigest)
{
    // Lengths around the 56- and 64-byte padding edges and the staging size.
    for (int len : {55, 56, 57, 63, 64, 65, 119, 120, 16383, 16384, 16385, 100000}) {
        const QByteArray data = test::PatternBytes(len, uint32_t(len));
        // toHex gives lower-case digits, while the comparison with DigestToText needs upper case.
        const QString expected = QString::fromLatin1(
            QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex().toUpper());
        EXPECT_EQ(Md5Text(data), expected) << len;
        // With 63, the second piece completes a block with 1 byte and leaves 62 for the next; 64
        // stays aligned throughout.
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
    // Looks at the object's raw bytes, so a field added later and left unwiped with a nonzero
    // value fails here.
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
    // Compared as text because EXPECT_EQ on the two arrays would compare their addresses.
    EXPECT_EQ(DigestToText(da), DigestToText(db));
}
