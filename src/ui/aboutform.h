#pragma once
// The About window: the product's name, icon and version, the maker's mark and address, and
// buttons that open the home, donation and contact pages in the browser.

#include "ui/formservices.h"

#include <QDialog>
#include <QMargins>

#include <functional>

class QLabel;
class QToolButton;

namespace sifterra {

class TAboutForm : public QDialog {
    Q_OBJECT

public:
    explicit TAboutForm(QWidget* owner, TOpenWebPage openWebPage = DefaultOpenWebPage());

    // Handlers.
    void FormCreate();
    void FormShow();
    void TolvaneLabelClick();
    void HomeBtClick();
    void DonateBtClick();
    void ContactBtClick();

    // The window manager's glass frame, extended into the client area by these margins.
    static inline const QMargins GlassFrame{50, 0, 50, 25};
    bool GlassFrameEnabled() const { return FGlassFrame; }

    // Controls, named by role and kind.
    QLabel* IconImage = nullptr;
    QLabel* TolvaneImage = nullptr;
    QLabel* TolvaneLabel = nullptr;
    QLabel* ProdNameLabel = nullptr;
    QWidget* BakPanel = nullptr;
    QLabel* BakImage = nullptr;
    QToolButton* ContactBt = nullptr;
    QToolButton* HomeBt = nullptr;
    QLabel* InfoLabel = nullptr;
    QToolButton* DonateBt = nullptr;
    QWidget* GoldPanel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void CreateControls();
    void SetColour(const QColor& colour);

    TOpenWebPage FOpenWebPage;
    bool FGlassFrame = false;
    bool FCentred = false;
};

// Blur behind the window by the window manager, looked up at run time in `library`:
// -1 when the library or its function is missing, else the function's result. The region is
// the band, in client coordinates, that blurs.
qint32 EnableBlurBehind(WId window, bool enable, const QRect& region, quint32 flags,
                        bool transitionOnMaximized,
                        const QString& library = QStringLiteral("dwmapi.dll"));

// Fills the image with a 24-bit gradient: `corner` at the top-left pixel, fading along a
// quarter cosine to the right and downwards to `fill`.
void PaintGradient(const QColor& corner, const QColor& fill, QLabel* image);

}  // namespace sifterra
