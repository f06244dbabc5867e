#pragma once
// Reads the list formats back as a script would, so that tests compare what a list says with
// the names it was made from, byte for byte. Every structural fault is a test failure.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <vector>

namespace sifterra::test {

// Names a list must carry without being fooled: the bytes that end fields and lines, bytes
// that are not UTF-8 (a lone byte, an encoded surrogate, an overlong form), and what JSON and
// shells quote, and a backslash before 't', 'r' and 'n' (a name that reads like an escape).
inline const QByteArray kHardNames[] = {
    "tab\there",
    "cr\rhere",
    "lf\nhere",
    "crlf\r\nhere",
    "\r\n",
    "b\r\n\r\nx\r\nvictim",
    "caf\xE9",
    "sur\xED\xA0\x80",
    "over\xC0\xAF",
    "quo\"te",
    "back\\slash\\",
    "x\\ny",
    "\\t\\\\r\\",
    "-leading dash",
    "ctl\x01\x1F\x7F",
    "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
};
// The folder part is written by the same rule as the name.
inline const QByteArray kHardFolder = "dir\twith\ncontrols/";

struct TParsedRecord {
    QByteArray Path;  // the full path's bytes
    qint64 Size = -1;
    bool operator==(const TParsedRecord&) const = default;
};
using TParsedSets = std::vector<std::vector<QByteArray>>;  // set by set, members in order

// "\t", "\r", "\n" and "\\" back to the bytes they stand for; every other byte as it is.
inline QByteArray UnescapeListText(const QByteArray& text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (text[i] == '\\' && (next == 't' || next == 'r' || next == 'n' || next == '\\')) {
            out += next == 't' ? '\t' : (next == 'r' ? '\r' : (next == 'n' ? '\n' : '\\'));
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The lines of a txt or csv list, each of which must end with CR LF.
inline QList<QByteArray> CrLfLines(const QByteArray& list)
{
    EXPECT_TRUE(list.isEmpty() || list.endsWith("\r\n"));
    QList<QByteArray> lines = list.split('\n');
    lines.removeLast();
    for (QByteArray& line : lines) {
        EXPECT_TRUE(line.endsWith('\r')) << line.constData();
        line.chop(1);
        EXPECT_FALSE(line.contains('\r')) << line.constData();
    }
    return lines;
}

// A JSON path: {"text": "..."} exactly when the bytes are valid UTF-8, else {"bytes": BASE64}.
inline QByteArray JsonPathBytes(const QJsonValue& value)
{
    const QJsonObject o = value.toObject();
    EXPECT_EQ(o.size(), 1);
    if (o.contains(QLatin1String("text"))) {
        EXPECT_TRUE(o.value(QLatin1String("text")).isString());
        return o.value(QLatin1String("text")).toString().toUtf8();
    }
    const auto decoded =
        QByteArray::fromBase64Encoding(o.value(QLatin1String("bytes")).toString().toLatin1(),
                                       QByteArray::AbortOnBase64DecodingErrors);
    EXPECT_TRUE(bool(decoded));
    EXPECT_FALSE(QByteArrayView(*decoded).isValidUtf8()) << "valid UTF-8 written as bytes";
    return *decoded;
}

// Each line of JSON Lines as an object; each line ends with LF and holds no other LF.
inline std::vector<QJsonObject> JsonLines(const QByteArray& list)
{
    EXPECT_TRUE(list.isEmpty() || list.endsWith('\n'));
    std::vector<QJsonObject> objects;
    QList<QByteArray> lines = list.split('\n');
    lines.removeLast();
    for (const QByteArray& line : lines) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.constData();
        EXPECT_TRUE(doc.isObject()) << line.constData();
        objects.push_back(doc.object());
    }
    return objects;
}

inline std::vector<TParsedRecord> ParseTxtList(const QByteArray& list)
{
    std::vector<TParsedRecord> out;
    for (const QByteArray& line : CrLfLines(list))
        out.push_back({UnescapeListText(line), -1});
    return out;
}

inline std::vector<TParsedRecord> ParseCsvList(const QByteArray& list)
{
    std::vector<TParsedRecord> out;
    for (const QByteArray& line : CrLfLines(list)) {
        const QList<QByteArray> f = line.split('\t');
        EXPECT_EQ(f.size(), 3) << line.constData();
        if (f.size() == 3)
            out.push_back({UnescapeListText(f[2]) + UnescapeListText(f[0]), f[1].toLongLong()});
    }
    return out;
}

inline std::vector<TParsedRecord> ParseJsonList(const QByteArray& list)
{
    std::vector<TParsedRecord> out;
    for (const QJsonObject& o : JsonLines(list)) {
        EXPECT_EQ(o.size(), 2);
        out.push_back({JsonPathBytes(o.value(QLatin1String("path"))),
                       qint64(o.value(QLatin1String("size")).toDouble(-2))});
    }
    return out;
}

inline std::vector<TParsedRecord> ParsePrint0List(const QByteArray& list)
{
    EXPECT_TRUE(list.isEmpty() || list.endsWith('\0'));
    std::vector<TParsedRecord> out;
    QList<QByteArray> paths = list.split('\0');
    paths.removeLast();
    for (const QByteArray& p : paths)
        out.push_back({p, -1});
    return out;
}

// Duplicates lists: txt separates sets by an empty line; csv numbers them from 1; json has a
// line per set; print0 ends each set with an extra NUL.
inline TParsedSets ParseTxtSets(const QByteArray& list)
{
    TParsedSets sets;
    bool newSet = true;
    for (const QByteArray& line : CrLfLines(list)) {
        if (line.isEmpty()) {
            EXPECT_FALSE(newSet) << "two empty lines in a row, or one at the start";
            newSet = true;
            continue;
        }
        if (newSet)
            sets.emplace_back();
        newSet = false;
        sets.back().push_back(UnescapeListText(line));
    }
    return sets;
}

inline TParsedSets ParseCsvSets(const QByteArray& list)
{
    TParsedSets sets;
    for (const QByteArray& line : CrLfLines(list)) {
        const QList<QByteArray> f = line.split('\t');
        EXPECT_EQ(f.size(), 5) << line.constData();
        if (f.size() != 5)
            continue;
        const size_t set = f[0].toULong();
        EXPECT_TRUE(set == sets.size() || set == sets.size() + 1) << line.constData();
        if (set == sets.size() + 1)
            sets.emplace_back();
        sets.back().push_back(UnescapeListText(f[3]) + UnescapeListText(f[1]));
    }
    return sets;
}

inline TParsedSets ParseJsonSets(const QByteArray& list)
{
    TParsedSets sets;
    for (const QJsonObject& o : JsonLines(list)) {
        EXPECT_EQ(o.size(), 4);
        EXPECT_EQ(o.value(QLatin1String("set")).toInt(), int(sets.size()) + 1);
        EXPECT_EQ(o.value(QLatin1String("md5")).toString().size(), 32);
        EXPECT_GE(o.value(QLatin1String("size")).toDouble(-1), 0);
        sets.emplace_back();
        for (const QJsonValue& p : o.value(QLatin1String("files")).toArray())
            sets.back().push_back(JsonPathBytes(p));
    }
    return sets;
}

inline TParsedSets ParsePrint0Sets(const QByteArray& list)
{
    EXPECT_TRUE(list.isEmpty() || list.endsWith(QByteArray(2, '\0')));
    TParsedSets sets(1);
    QList<QByteArray> parts = list.split('\0');
    parts.removeLast();
    for (const QByteArray& p : parts) {
        if (p.isEmpty())
            sets.emplace_back();
        else
            sets.back().push_back(p);
    }
    sets.pop_back();  // after the last set's NUL
    return sets;
}

}  // namespace sifterra::test
