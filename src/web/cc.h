#pragma once
// The codec of the texts kept encoded: Base64's bit layout over an alphabet in Sifterra's own
// order, "=" as the pad character. Both directions work on bytes and never fail.

#include <QByteArray>
#include <QString>

namespace sifterra {

// The 64 characters in the order shared by encoder and decoder; every stored text uses it.
inline constexpr char CodecAlphabet[] =
    "pkceEK+8jbCiYudR9ISqnNoZ42g0fGl6hyPAUM1vLF5xWaDHmT/sOBV73wtXJzQr";

// Position of a byte in the alphabet, -1 for any other byte ("=" included).
int CodecIndex(unsigned char c);

// Groups of four characters, the last one padded with "=" or "==". Empty data gives "".
QByteArray EncodeText(const QByteArray& data);

// Takes the text as whole groups of four (a shorter tail is ignored) and never stops early:
// a padded group in the middle is followed by the next group. A character outside the
// alphabet enters the arithmetic as -1, so any input decodes to something.
QByteArray DecodeText(const QByteArray& text);

// A stored text decoded and read as 8-bit text, ready to show or to open.
QString DecodeStoredText(const char* encoded);

}  // namespace sifterra
