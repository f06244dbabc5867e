#pragma once
// The status window: the per-file failures of a search, one line each, in arrival order.

#include <QWidget>

class QPlainTextEdit;

namespace sifterra {

class TStatusForm : public QWidget {
    Q_OBJECT

public:
    // A tool window over `owner`; hidden until a search ends with lines.
    explicit TStatusForm(QWidget* owner = nullptr);

    void AppendLine(const QString& line);
    void Clear();
    int LineCount() const { return FLines; }
    // Shows the window without making it modal, and brings it to the front.
    void ShowStatus();

    QPlainTextEdit* Memo = nullptr;

private:
    int FLines = 0;  // the memo's block count says 1 for an empty text
};

}  // namespace sifterra
