#pragma once
// Readability in pixels, for the window tests: the contrast of a text against its background
// as a person sees it on the screen.

#include <QApplication>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QPalette>
#include <QRect>

#include <algorithm>
#include <cmath>

namespace sifterra::test {

// The relative luminance of a colour of the sRGB screen.
inline double Luminance(const QColor& c)
{
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

inline double Contrast(const QColor& a, const QColor& b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Within `area` of `image`: the background is the most frequent colour; the text is the
// pixel that stands out most from it (the core of a glyph, not its smoothed edge). 1 when
// the area holds one colour only.
inline double TextContrast(const QImage& image, const QRect& area)
{
    QHash<QRgb, int> counts;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[image.pixel(x, y)];
    if (counts.isEmpty())
        return 0;
    const QRgb back = std::max_element(counts.cbegin(), counts.cend()).key();
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, Contrast(QColor(it.key()), QColor(back)));
    return best;
}

// A dark desktop palette, as a dark theme gives it.
inline QPalette DarkPalette()
{
    QPalette p;
    const QColor window(53, 53, 53), base(35, 35, 35), text(238, 238, 236);
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor ink = g == QPalette::Disabled ? QColor(127, 127, 127) : text;
        p.setColor(g, QPalette::Window, window);
        p.setColor(g, QPalette::WindowText, ink);
        p.setColor(g, QPalette::Base, base);
        p.setColor(g, QPalette::AlternateBase, QColor(66, 66, 66));
        p.setColor(g, QPalette::Text, ink);
        p.setColor(g, QPalette::Button, window);
        p.setColor(g, QPalette::ButtonText, ink);
        p.setColor(g, QPalette::BrightText, Qt::red);
        p.setColor(g, QPalette::Highlight, QColor(21, 83, 158));
        p.setColor(g, QPalette::HighlightedText, Qt::white);
        p.setColor(g, QPalette::ToolTipBase, window);
        p.setColor(g, QPalette::ToolTipText, ink);
        p.setColor(g, QPalette::PlaceholderText, QColor(127, 127, 127));
        p.setColor(g, QPalette::Light, QColor(80, 80, 80));
        p.setColor(g, QPalette::Midlight, QColor(70, 70, 70));
        p.setColor(g, QPalette::Mid, QColor(40, 40, 40));
        p.setColor(g, QPalette::Dark, QColor(25, 25, 25));
        p.setColor(g, QPalette::Shadow, Qt::black);
    }
    return p;
}

// The dark palette for the life of the object, as when the desktop's theme is dark.
struct TDarkDesktop {
    QPalette Old = QApplication::palette();
    TDarkDesktop() { QApplication::setPalette(DarkPalette()); }
    ~TDarkDesktop() { QApplication::setPalette(Old); }
};

}  // namespace sifterra::test
