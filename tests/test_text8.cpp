#include "platform/text8.h"

#include <gtest/gtest.h>

using namespace sifterra;

TEST(Text8, RoundTripsEveryKindOfName)
{
    const QByteArray cases[] = {
        "",
        "plain.txt",
        "caf\xc3\xa9 na\xc3\xafve",           // valid two-byte UTF-8
        "\xe2\x82\xac and \xf0\x9f\x98\x80",  // three and four bytes
        "latin1 \xe9t\xe9",                   // not UTF-8
        "\xff\xfe\x80",                       // bytes that never start a sequence
        "\xc3",                               // truncated sequence at the end
        "\xe0\x80\xaf",                       // overlong form
        "\xed\xa0\x80",                       // encoded surrogate
        "\xf4\x90\x80\x80",                   // above U+10FFFF
    };
    for (const QByteArray& bytes : cases) {
        const QString text = DecodeText8(bytes);
        EXPECT_EQ(EncodeText8(text), bytes) << bytes.toHex().constData();
    }
}

TEST(Text8, DecodesValidUtf8AndEscapesTheRest)
{
    EXPECT_EQ(DecodeText8(QByteArray("caf\xc3\xa9")), QString::fromUtf8("caf\xc3\xa9"));
    EXPECT_EQ(DecodeText8(QByteArray("\xf0\x9f\x98\x80")).size(), 2);  // a surrogate pair
    const QString escaped = DecodeText8(QByteArray("a\xe9z"));
    ASSERT_EQ(escaped.size(), 3);
    EXPECT_EQ(escaped[1].unicode(), 0xDCE9);
}

TEST(Text8, LoneSurrogatesThatAreNotEscapesBecomeQuestionMarks)
{
    QString text = QStringLiteral("a");
    text.append(QChar(0xD800));  // a high surrogate with no low one after it
    text.append(QLatin1Char('x'));
    text.append(QChar(0xDC10));  // a low surrogate below the escape range
    text.append(QLatin1Char('b'));
    EXPECT_EQ(EncodeText8(text), QByteArray("a?x?b"));
}
