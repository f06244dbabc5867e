#pragma once
// What the search coordinator needs of its window: options to read, controls to set, the
// status lines, the duplicates window. The main window implements it; so do the CLI and tests.

#include "search/fileinfo.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace sifterra {

enum class TControl {
    FolderEdit,
    InclSubCheck,
    KeywordEdit,  // the file-name mask
    WithinCheck,
    WithinEdit,
    CaseSensCheck,  // "Case-insensitive (ASCII only)"
    FindDuplicatesCheck,
    StartBt,
    ClearBt,
    SelectFolBt,
};

enum class TCounterLabel { Folders, Files, Threads };

// An opaque colour as 0xAARRGGBB, the layout of QRgb (the search logic has no GUI types).
using TRgb = uint32_t;
constexpr TRgb MakeRgb(int r, int g, int b)
{
    return 0xFF000000u | (uint32_t(r & 0xFF) << 16) | (uint32_t(g & 0xFF) << 8) |
           uint32_t(b & 0xFF);
}
inline constexpr TRgb kStartColour = MakeRgb(0, 128, 0);
inline constexpr TRgb kCancelColour = MakeRgb(255, 0, 0);

class TSearchView {
public:
    virtual ~TSearchView() = default;

    // Options.
    virtual QString FolderText() = 0;
    virtual void SetFolderText(const QString& text) = 0;
    virtual QString MaskText() = 0;
    virtual void SetMaskText(const QString& text) = 0;
    virtual QString WordText() = 0;
    virtual bool IsChecked(TControl box) = 0;
    // Unchecking WithinCheck has the effects of the user unchecking it (the word edit emptied).
    virtual void SetChecked(TControl box, bool checked) = 0;

    // Controls.
    virtual void SetEnabled(TControl control, bool enabled) = 0;
    virtual void SetStartButton(const QString& caption, TRgb colour) = 0;
    virtual void SetCounter(TCounterLabel label, const QString& text) = 0;
    virtual void SetProgress(int position) = 0;
    // Row count of the virtual result list; 0 also empties it.
    virtual void SetResultCount(int rows) = 0;
    virtual void RepaintResults() {}
    virtual void FocusResults() {}
    virtual void SelectFileInList(TFileInfo* /*record*/) {}
    // Offered the full paths of each folder's files as they are taken in, when no duplicates
    // are searched. True: the view has dealt with them (the console prints its list as it
    // goes) and no records are made for them; the counts still hold them. The window keeps
    // every record, so it takes none.
    virtual bool TakeFiles(const QStringList& /*paths*/) { return false; }

    // The status window.
    virtual void ClearStatus() = 0;
    virtual void AppendStatus(const QString& line) = 0;
    virtual int StatusLineCount() = 0;
    virtual void ShowStatus() = 0;

    // Interaction.
    virtual std::optional<QString> AskText(const QString& title, const QString& prompt,
                                           const QString& text) = 0;
    virtual void SetBusyCursor(bool busy) = 0;
    virtual void ShowInformation(const QString& text) = 0;
    // A search that could not give what it was asked for (its sets could not be made); shown
    // as information, and a view that ends with a status (the console) fails.
    virtual void ShowFailure(const QString& text) { ShowInformation(text); }

    // The duplicates window.
    virtual bool DuplicateFormCreated() = 0;
    // Empties its list and its records, leaving it open (a search starts).
    virtual void ClearDuplicates() = 0;
    // Creates it if needed, takes the members (set by set), sorts them by set and shows it.
    virtual void ShowDuplicates(const QList<TFileInfo*>& members) = 0;
    virtual void CloseDuplicates() = 0;
};

}  // namespace sifterra
