/*
 * Splits a command string into arguments in one pass driven by two flags, and quotes a single
 * argument so that the split returns it unchanged. Nothing is kept between calls.
 */
#include "platform/cmdline.h"

namespace sifterra {

namespace {

bool IsBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

}  // namespace

QStringList SplitCommandLine(QStringView line)
{
    QStringList arguments;
    QString current;
    // Kept apart from whether `current` is empty, so that a bare pair of quotes still yields an
    // empty argument.
    bool inArgument = false;
    bool inQuotes = false;
    const qsizetype n = line.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = line[i];
        if (inQuotes) {
            if (c != QLatin1Char('"')) {
                current += c;
            } else if (i + 1 < n && line[i + 1] == QLatin1Char('"')) {
                // Skips the second quote of the pair: "a""b" gives a"b.
                current += c;
                ++i;
            } else {
                // The argument stays open after its closing quote: a"b c"d is one argument, ab cd.
                inQuotes = false;
            }
        } else if (IsBlank(c)) {
            if (inArgument) {
                arguments.append(current);
                current.clear();
                inArgument = false;
            }
        } else {
            inArgument = true;
            if (c == QLatin1Char('"'))
                inQuotes = true;
            else
                current += c;
        }
    }
    if (inArgument)
        arguments.append(current);
    return arguments;
}

QString QuoteCommandLineArgument(QStringView argument)
{
    // An empty argument must be quoted, or the split would see only blanks.
    bool plain = !argument.isEmpty();
    for (QChar c : argument)
        if (c.unicode() <= 32 || c == QLatin1Char('"'))
            plain = false;
    if (plain)
        return argument.toString();
    QString quoted;
    quoted.reserve(argument.size() + 2);
    quoted += QLatin1Char('"');
    for (QChar c : argument) {
        quoted += c;
        if (c == QLatin1Char('"'))
            quoted += c;
    }
    quoted += QLatin1Char('"');
    return quoted;
}

}  // namespace sifterra
