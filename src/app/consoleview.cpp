/*
 * Answers a search's questions from the command line's options and writes its reports to standard
 * error. Status and information lines meet in WriteErrLine, which first wipes the progress line;
 * both progress calls meet in DrawLine, which redraws that line in place. FProgressWidth ties the
 * two together: it is the widest text drawn since the last erase, zero when there is nothing to
 * wipe.
 */
#include "app/consoleview.h"

#include "platform/text8.h"

#include <cstdio>

namespace sifterra {

bool TConsoleView::IsChecked(TControl box)
{
    switch (box) {
    case TControl::InclSubCheck:
        return FOptions.SubFolders;
    case TControl::WithinCheck:
        return !FOptions.Word.isEmpty();
    case TControl::CaseSensCheck:
        return FOptions.IgnoreCase;
    case TControl::FindDuplicatesCheck:
        return FOptions.Duplicates;
    default:
        return false;
    }
}

void TConsoleView::SetChecked(TControl box, bool checked)
{
    // The box counts as checked while Word is not empty, so unchecking it has to empty the word.
    if (box == TControl::WithinCheck && !checked)
        FOptions.Word.clear();
}

void TConsoleView::WriteErrLine(const QString& line)
{
    EraseProgress();
    // Escaped as a txt list is: a name holding a line break cannot split its line in two.
    QByteArray bytes;
    AppendListText(bytes, line);
    bytes += '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void TConsoleView::AppendStatus(const QString& line)
{
    ++FStatusLines;
    // "File not found" is not among them: a broken link or a file that went away since it was
    // listed holds nothing that was left unread.
    for (const char* failure :
         {"Cannot open folder (", "Cannot open file (", "Cannot read file ("}) {
        // Matched by the line's beginning: a failure worded differently would not be counted.
        if (line.startsWith(QLatin1String(failure))) {
            ++FReadFailures;
            break;
        }
    }
    WriteErrLine(line);
}

bool TConsoleView::TakeFiles(const QStringList& paths)
{
    if (!FilesTaken)
        return false;
    FilesTaken(paths);
    return true;
}

void TConsoleView::ShowInformation(const QString& text) { WriteErrLine(text); }

void TConsoleView::ShowDuplicates(const QList<TFileInfo*>& members)
{
    Duplicates = members;
    // Set even for an empty list, and kept by ClearDuplicates; CloseDuplicates resets it.
    FDuplicatesShown = true;
}

void TConsoleView::DrawProgress(int folders, int files, int threads)
{
    if (!ProgressEnabled)
        return;
    const QByteArray text =
        QStringLiteral("Scanned folders: %1, files found: %2, active threads: %3")
            .arg(folders)
            .arg(files)
            .arg(threads)
            .toUtf8();
    DrawLine(text);
}

void TConsoleView::DrawDigestProgress(int64_t done, int64_t total)
{
    if (!ProgressEnabled)
        return;
    constexpr int64_t kMB = 1000000;
    // Half a megabyte is added to round to the nearest: 1499999 bytes show as 1 MB, 1500000 as 2.
    DrawLine(total <= 0 ? QByteArray("comparing the first blocks of files of equal size")
                        : QStringLiteral("digesting %1 of %2 MB")
                              .arg((done + kMB / 2) / kMB)
                              .arg((total + kMB / 2) / kMB)
                              .toUtf8());
}

void TConsoleView::DrawLine(const QByteArray& text)
{
    std::fprintf(stderr, "\r%s", text.constData());
    // Spaces cover what a longer text left behind: after 60 characters, a text of 45 gets 15
    // spaces, and the width stays 60.
    for (int i = int(text.size()); i < FProgressWidth; ++i)
        std::fputc(' ', stderr);
    FProgressWidth = std::max(FProgressWidth, int(text.size()));
    std::fflush(stderr);
}

void TConsoleView::EraseProgress()
{
    if (FProgressWidth == 0)
        return;
    std::fprintf(stderr, "\r%*s\r", FProgressWidth, "");
    std::fflush(stderr);
    FProgressWidth = 0;
}

}  // namespace sifterra
