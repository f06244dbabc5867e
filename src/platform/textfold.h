#pragma once
// Two small text rules shared by the name masks, the C-locale ordering, the lookup of web
// programs and the maximum-threads answer.

#include <QChar>
#include <QString>

namespace sifterra {

// A-Z lowered, every other code unit as it is: the rule of the mask and of ".exe".
inline char16_t LowerAsciiUnit(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + 0x20 : c; }

inline QString LowerAscii(QStringView text)
{
    QString out = text.toString();
    for (QChar& c : out)
        c = QChar(LowerAsciiUnit(c.unicode()));
    return out;
}

// Simple case folding of one code point; A-Z without asking the Unicode tables.
inline char32_t FoldCodePoint(char32_t c)
{
    if (c < 0x80)
        return LowerAsciiUnit(char16_t(c));
    return QChar::toCaseFolded(c);
}

// The text without the characters of code 32 or lower at either end.
inline QString TrimControl(QStringView text)
{
    qsizetype start = 0, end = text.size();
    while (start < end && text[start].unicode() <= 32)
        ++start;
    while (end > start && text[end - 1].unicode() <= 32)
        --end;
    return text.mid(start, end - start).toString();
}

}  // namespace sifterra
