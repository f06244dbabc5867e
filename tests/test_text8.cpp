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

// Runs of ASCII are taken several at a time: whatever stands at any place of a longer name (a
// character of two or four bytes, a byte that is not UTF-8, a surrogate pair cut by the end of
// a run), the name goes both ways as it would one unit at a time.
TEST(Text8, ANameOfAnyLengthWithAnythingAnywhere)
{
    const QByteArray odd[] = {"\xc3\xa9", "\xf0\x9f\x98\x80", "\xff", "\x7f", "\xe2\x82\xac"};
    for (const QByteArray& one : odd) {
        for (int length = 1; length <= 24; ++length) {
            for (int at = 0; at < length; ++at) {
                QByteArray bytes(length, 'a');
                for (int k = 0; k < length; ++k)
                    bytes[k] = char('a' + k % 26);
                bytes.replace(at, 1, one);
                const QString text = DecodeText8(bytes);
                ASSERT_EQ(EncodeText8(text), bytes) << bytes.toHex().constData();
                if (one != "\xff")
                    ASSERT_EQ(text, QString::fromUtf8(bytes)) << bytes.toHex().constData();
                else
                    ASSERT_EQ(text[at].unicode(), 0xDCFF) << bytes.toHex().constData();
            }
        }
    }
}
