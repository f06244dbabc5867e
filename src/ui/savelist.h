#pragma once
// "Save list to file...": the procedure both result windows follow, with their own guard and
// their own line formats.

#include "search/listexport.h"

#include <QString>
#include <functional>

class QWidget;

namespace sifterra {

struct TFormServices;

// The save dialog's entries, from the filter string "text|pattern|text|pattern".
QStringList SaveFilters();

// Asks for a name (offering `lastName` and `lastFilter` again), completes its extension, asks
// before replacing a file that exists only under the completed name, then, while `canSave`
// still holds, writes what `build` makes for the chosen format. A failure is shown in an error
// box naming the file and the reason. Cancel touches nothing.
void SaveListToFile(QWidget* owner, TFormServices& services, QString& lastName, int& lastFilter,
                    const std::function<bool()>& canSave,
                    const std::function<QByteArray(TListFormat)>& build);

}  // namespace sifterra
