/*
 * Checks program files, expands %NAME% references and starts detached processes. Paths and
 * variable names pass through the text8 conversion, so bytes that are not valid UTF-8 reach the
 * system unchanged.
 */
#include "platform/shellexec.h"

#include "platform/text8.h"

#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

namespace sifterra {

TSystemFolders DefaultSystemFolders()
{
    return {QStringLiteral("/usr/bin"), QStringLiteral("/bin")};
}

bool IsExecutableFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QByteArray native = ToNativePath(path);
    struct stat st {};
    // Folders are excluded by type, since their search permission would also satisfy X_OK.
    return ::stat(native.constData(), &st) == 0 && !S_ISDIR(st.st_mode) &&
           ::access(native.constData(), X_OK) == 0;
}

bool ExpandEnvironmentText(QStringView text, QString& expanded, qsizetype room)
{
    expanded.clear();
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (c == QLatin1Char('%')) {
            const qsizetype close = text.indexOf(QLatin1Char('%'), i + 1);
            // An empty name is no reference: in "%%HOME%" the first "%" is copied and "%HOME%" is
            // then expanded. Inserted values are not scanned again.
            if (close > i + 1) {
                const QByteArray name = EncodeText8(text.mid(i + 1, close - i - 1));
                if (qEnvironmentVariableIsSet(name.constData())) {
                    expanded += DecodeText8(qgetenv(name.constData()));
                    i = close + 1;
                    continue;
                }
            }
        }
        // An unknown or unclosed reference stays, and its closing "%" may open the next one.
        expanded += c;
        ++i;
    }
    // The added 1 is the terminator: three characters need a room of 4.
    return expanded.size() + 1 <= room;
}

bool TDetachedLauncher::StartDetached(const QString& program, const QStringList& arguments)
{
    if (program.isEmpty())
        return false;
    return QProcess::startDetached(program, arguments);
}

}  // namespace sifterra
