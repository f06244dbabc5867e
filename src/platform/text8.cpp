#include "platform/text8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sifterra {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;  // U+DC80 + byte for bytes 0x80..0xFF

// Length of the valid UTF-8 sequence at p (1..4), or 0 when the byte there starts none.
// Follows RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF.
int Utf8SequenceLength(const unsigned char* p, const unsigned char* end, char32_t& cp)
{
    const unsigned char c = p[0];
    const auto avail = end - p;
    auto cont = [&](int i) { return i < avail && (p[i] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) {
        if (!cont(1))
            return 0;
        cp = char32_t(c & 0x1F) << 6 | (p[1] & 0x3F);
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2))
            return 0;
        if (c == 0xE0 && p[1] < 0xA0)
            return 0;  // overlong
        if (c == 0xED && p[1] >= 0xA0)
            return 0;  // surrogate
        cp = char32_t(c & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3))
            return 0;
        if (c == 0xF0 && p[1] < 0x90)
            return 0;  // overlong
        if (c == 0xF4 && p[1] >= 0x90)
            return 0;  // above U+10FFFF
        cp = char32_t(c & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 |
             (p[3] & 0x3F);
        return 4;
    }
    return 0;
}

}  // namespace

void AppendDecodedText8(QString& out, std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    const qsizetype start = out.size();
    // At most one code unit per byte; trimmed to what was written at the end.
    out.resize(start + qsizetype(bytes.size()));
    char16_t* o = reinterpret_cast<char16_t*>(out.data()) + start;
    while (p != end) {
#if defined(__SSE2__)
        // Eight ASCII bytes at a time: most names are ASCII, and every name listed passes here.
        while (end - p >= 8) {
            const __m128i bytes8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
            if (_mm_movemask_epi8(bytes8) != 0)
                break;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                             _mm_unpacklo_epi8(bytes8, _mm_setzero_si128()));
            o += 8;
            p += 8;
        }
        if (p == end)
            break;
#endif
        const unsigned char c = *p;
        if (c < 0x80) {
            *o++ = c;
            ++p;
            continue;
        }
        char32_t cp = 0;
        const int len = Utf8SequenceLength(p, end, cp);
        if (len == 0) {
            *o++ = char16_t(kEscapeBase + c);
            ++p;
            continue;
        }
        if (cp >= 0x10000) {
            *o++ = char16_t(0xD800 + ((cp - 0x10000) >> 10));
            *o++ = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            *o++ = char16_t(cp);
        }
        p += len;
    }
    out.truncate(qsizetype(o - reinterpret_cast<const char16_t*>(out.constData())));
}

QString DecodeText8(std::string_view bytes)
{
    QString out;
    AppendDecodedText8(out, bytes);
    return out;
}

void AppendEncodedText8(QByteArray& out, QStringView text)
{
    const char16_t* s = text.utf16();
    const qsizetype n = text.size();
    const qsizetype start = out.size();
    out.resize(start + n * 3);  // the most one code unit can take
    char* o = out.data() + start;
    qsizetype i = 0;
    while (i < n) {
#if defined(__SSE2__)
        // Eight ASCII code units at a time: most names are ASCII, and every path the search
        // opens or writes passes here.
        while (n - i >= 8) {
            const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            const __m128i high = _mm_and_si128(units, _mm_set1_epi16(short(0xFF80)));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xFFFF)
                break;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(units, units));
            o += 8;
            i += 8;
        }
        if (i == n)
            break;
#endif
        const char16_t u = s[i++];
        char32_t cp = u;
        if (u < 0x80) {
            *o++ = char(u);
            continue;
        }
        if (u >= 0xD800 && u <= 0xDBFF && i < n && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
            cp = 0x10000 + (char32_t(u - 0xD800) << 10) + (s[i] - 0xDC00);
            ++i;
        } else if (u >= 0xDC80 && u <= 0xDCFF) {
            *o++ = char(u - kEscapeBase);  // an escaped byte goes back as itself
            continue;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            *o++ = '?';  // a lone surrogate from elsewhere cannot be written
            continue;
        }
        if (cp < 0x800) {
            *o++ = char(0xC0 | (cp >> 6));
            *o++ = char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *o++ = char(0xE0 | (cp >> 12));
            *o++ = char(0x80 | ((cp >> 6) & 0x3F));
            *o++ = char(0x80 | (cp & 0x3F));
        } else {
            *o++ = char(0xF0 | (cp >> 18));
            *o++ = char(0x80 | ((cp >> 12) & 0x3F));
            *o++ = char(0x80 | ((cp >> 6) & 0x3F));
            *o++ = char(0x80 | (cp & 0x3F));
        }
    }
    out.truncate(o - out.constData());
}

QByteArray EncodeText8(QStringView text)
{
    QByteArray out;
    AppendEncodedText8(out, text);
    return out;
}

}  // namespace sifterra
