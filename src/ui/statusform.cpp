/*
 * Collects lines of text in a read-only box and shows them when asked. The lines are counted apart
 * from the box, so text must be added and removed through AppendLine and Clear, or LineCount no
 * longer matches it.
 */
#include "ui/statusform.h"

#include "ui/uilook.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace sifterra {

TStatusForm::TStatusForm(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("StatusForm"));
    setWindowTitle(QStringLiteral("Status"));
    setFont(UiFont(kTahoma));
    SetBackground(this, kFormColour);
    resize(450, 350);

    Memo = new QPlainTextEdit(this);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setAccessibleName(QStringLiteral("Status"));
    Memo->setReadOnly(true);
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);  // long paths scroll sideways
    Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    SetBase(Memo, kListColour);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Memo);
}

void TStatusForm::AppendLine(const QString& line)
{
    Memo->appendPlainText(line);
    // Counts calls: a text with a line break in it still adds one.
    ++FLines;
}

void TStatusForm::Clear()
{
    Memo->clear();
    FLines = 0;
}

void TStatusForm::ShowStatus()
{
    // show() does nothing for a window already open behind others, hence the two calls after it.
    show();
    raise();
    activateWindow();
}

}  // namespace sifterra
