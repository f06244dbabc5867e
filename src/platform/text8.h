#pragma once
// Lossless conversion between 8-bit text (file names, keyword bytes, saved lists) and QString.
//
// Linux file names are bytes and need not be valid UTF-8. Every byte that is not part of a
// valid UTF-8 sequence travels as the lone code unit U+DC80 + byte, and turns back into that
// byte on the way out, so any name a search finds can be opened, deleted and saved exactly.

#include <QByteArray>
#include <QString>
#include <string_view>

namespace sifterra {

// Bytes -> QString; invalid UTF-8 bytes become U+DC80 + byte. Cost: one pass over the bytes.
QString DecodeText8(std::string_view bytes);
inline QString DecodeText8(const QByteArray& bytes)
{
    return DecodeText8(std::string_view(bytes.constData(), size_t(bytes.size())));
}

// QString -> bytes; U+DC80..U+DCFF become their byte again, any other lone surrogate "?".
QByteArray EncodeText8(QStringView text);

// The same conversions appending to what `out` holds, without a temporary of their own.
void AppendDecodedText8(QString& out, std::string_view bytes);
void AppendEncodedText8(QByteArray& out, QStringView text);

// Native paths use the same conversion; the names say what the bytes are for.
inline QString FromNativePath(std::string_view bytes) { return DecodeText8(bytes); }
inline QByteArray ToNativePath(QStringView path) { return EncodeText8(path); }

}  // namespace sifterra
