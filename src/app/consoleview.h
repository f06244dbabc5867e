#pragma once
// The search coordinator's view on a console: options from the command line, failure lines
// to standard error as they come, a progress line on a terminal.

#include "app/cliactions.h"
#include "search/listexport.h"
#include "search/searchview.h"

#include <QString>
#include <functional>

namespace sifterra {

struct TCliOptions {
    QString Folder;
    QString Mask = QStringLiteral("*.*");
    bool SubFolders = true;
    QString Word;
    bool IgnoreCase = false;
    bool Duplicates = false;
    int Threads = 16;
    int SortColumn = -1;  // -1: order of arrival
    TListFormat Format = TListFormat::Txt;
    bool OneFileSystem = false;
    QString Output;  // empty: standard output
    bool Quiet = false;
    TActOptions Act;  // --act and what goes with it
    bool DigestCache = true;
};

class TConsoleView : public TSearchView {
public:
    explicit TConsoleView(TCliOptions& options) : FOptions(options) {}

    QString FolderText() override { return FOptions.Folder; }
    void SetFolderText(const QString& text) override { FOptions.Folder = text; }
    QString MaskText() override { return FOptions.Mask; }
    void SetMaskText(const QString& text) override { FOptions.Mask = text; }
    QString WordText() override { return FOptions.Word; }
    bool IsChecked(TControl box) override;
    void SetChecked(TControl box, bool checked) override;

    void SetEnabled(TControl, bool) override {}
    void SetStartButton(const QString&, TRgb) override {}
    void SetCounter(TCounterLabel, const QString&) override {}
    void SetProgress(int) override {}
    void SetResultCount(int) override {}
    // The console keeps no record of a list it prints as it goes.
    bool TakeFiles(const QStringList& paths) override;

    void ClearStatus() override
    {
        FStatusLines = 0;
        FReadFailures = 0;
    }
    void AppendStatus(const QString& line) override;
    int StatusLineCount() override { return FStatusLines; }
    void ShowStatus() override {}

    std::optional<QString> AskText(const QString&, const QString&, const QString&) override
    {
        return std::nullopt;
    }
    void SetBusyCursor(bool) override {}
    void ShowInformation(const QString& text) override;
    void ShowFailure(const QString& text) override
    {
        Failed = true;
        ShowInformation(text);
    }

    bool DuplicateFormCreated() override { return FDuplicatesShown; }
    void ClearDuplicates() override { Duplicates.clear(); }
    void ShowDuplicates(const QList<TFileInfo*>& members) override;
    void CloseDuplicates() override
    {
        Duplicates.clear();
        FDuplicatesShown = false;
    }

    // The progress line: drawn only on a terminal, erased before any other line is written.
    void DrawProgress(int folders, int files, int threads);
    // While duplicates are digested: "digesting N of M MB" (total 0: first blocks compared).
    void DrawDigestProgress(int64_t done, int64_t total);
    void EraseProgress();

    QList<TFileInfo*> Duplicates;
    bool ProgressEnabled = false;
    // Set when the list is printed as it comes: receives the full paths of each folder's files
    // as they are taken in, and no records are kept for them.
    std::function<void(const QStringList& paths)> FilesTaken;
    // The status lines that say something that exists could not be read.
    int ReadFailures() const { return FReadFailures; }
    // The search could not give what it was asked for.
    bool Failed = false;

private:
    void WriteErrLine(const QString& line);
    void DrawLine(const QByteArray& text);

    TCliOptions& FOptions;
    int FStatusLines = 0;
    int FReadFailures = 0;
    bool FDuplicatesShown = false;
    int FProgressWidth = 0;
};

}  // namespace sifterra
