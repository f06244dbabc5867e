// Draws the pictures of the About window and the products panel into src/ui/pictures/, and the
// product icon for the desktop's icon theme (every themed size and a scalable one) into
// dist/icons/. They are committed; run scripts/drawpictures.sh only to change them.

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QSvgGenerator>

#include <cstdio>

namespace {

QImage Canvas(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

void Save(const QImage& image, const QString& folder, const char* name)
{
    const QString path = folder + QLatin1Char('/') + QLatin1String(name);
    if (!image.save(path, "PNG"))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

// A magnifying glass over a sieve of grains: files sifted for the one wanted. Drawn on a 128-unit
// square whatever the target, so the About window's picture, every themed size and the scalable
// icon are one drawing. Small sizes drop the details that would only blur: the pages' lines, the
// grains and half the mesh. No clipping, since the SVG writer cannot express it.
void DrawProductIcon(QPainter& p, bool small)
{
    p.setRenderHint(QPainter::Antialiasing);
    // The sieve: a bowl with a mesh.
    QPainterPath bowl;
    bowl.moveTo(8, 52);
    bowl.lineTo(104, 52);
    bowl.cubicTo(104, 100, 76, 116, 56, 116);
    bowl.cubicTo(36, 116, 8, 100, 8, 52);
    QLinearGradient wood(0, 52, 0, 116);
    wood.setColorAt(0, QColor(214, 160, 82));
    wood.setColorAt(1, QColor(140, 88, 34));
    p.setPen(QPen(QColor(90, 52, 18), small ? 6 : 3));
    p.setBrush(wood);
    p.drawPath(bowl);
    const int step = small ? 18 : 9;
    QPainterPath strands;
    for (int x = 0; x < 120; x += step) {
        strands.moveTo(x, 52);
        strands.lineTo(x + 40, 120);
    }
    for (int x = 0; x < 160; x += step) {
        strands.moveTo(x, 52);
        strands.lineTo(x - 40, 120);
    }
    QPainterPathStroker stroker;
    stroker.setWidth(small ? 4 : 1.5);
    p.fillPath(stroker.createStroke(strands).intersected(bowl),
               QColor(250, 232, 190, small ? 200 : 170));
    // Grains falling through.
    if (!small) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(120, 72, 28));
        for (const QPointF c : {QPointF(40, 122), QPointF(56, 125), QPointF(70, 121)})
            p.drawEllipse(c, 2.5, 2.5);
    }
    // Documents resting in the sieve.
    for (int i = 0; i < 3; ++i) {
        const QRectF page(18 + i * 24, 22 + (i % 2) * 6, 26, 34);
        p.setPen(QPen(QColor(70, 70, 90), small ? 4 : 1.5));
        p.setBrush(QColor(250, 250, 246));
        p.drawRect(page);
        if (small)
            continue;
        p.setPen(QPen(QColor(150, 160, 190), 1.5));
        for (int l = 0; l < 4; ++l)
            p.drawLine(page.left() + 5, page.top() + 8 + l * 6, page.right() - 5,
                       page.top() + 8 + l * 6);
    }
    // The glass.
    p.setPen(QPen(QColor(60, 40, 20), small ? 14 : 9, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(100, 52), QPointF(122, 74));
    p.setPen(QPen(QColor(60, 40, 20), small ? 8 : 5));
    QRadialGradient lens(QPointF(84, 34), 28);
    lens.setColorAt(0, QColor(230, 245, 255, 220));
    lens.setColorAt(1, QColor(150, 200, 235, 200));
    p.setBrush(lens);
    p.drawEllipse(QPointF(84, 36), 24, 24);
    p.setPen(QPen(QColor(255, 255, 255, 200), small ? 5 : 3, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(68, 20, 32, 32), 100 * 16, 60 * 16);
}

QImage ProductIcon(int side)
{
    QImage image = Canvas(side, side);
    QPainter p(&image);
    p.scale(side / 128.0, side / 128.0);
    DrawProductIcon(p, side <= 32);
    return image;
}

// The same drawing as a scalable icon, for the icon theme.
void SaveProductSvg(const QString& path)
{
    QBuffer text;
    QSvgGenerator svg;
    svg.setOutputDevice(&text);
    svg.setSize(QSize(128, 128));
    svg.setViewBox(QRect(0, 0, 128, 128));
    svg.setTitle(QStringLiteral("Sifterra"));
    svg.setDescription(QStringLiteral("A magnifying glass over a sieve of pages"));
    {
        QPainter p(&svg);
        DrawProductIcon(p, false);
    }
    // The writer gives the size in millimetres at 72 dpi; an icon is measured in pixels.
    QByteArray bytes = text.data();
    bytes.replace("width=\"45.1556mm\" height=\"45.1556mm\"", "width=\"128\" height=\"128\"");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

// The project's mark: a sieve outline and its initial on a dark plate.
QImage MakerLogo()
{
    QImage image = Canvas(48, 30);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(45, 22, 0), 1));
    p.setBrush(QColor(120, 80, 40));
    p.drawRoundedRect(QRectF(0.5, 0.5, 47, 29), 5, 5);
    p.setPen(QPen(QColor(250, 226, 170), 2));
    p.setBrush(Qt::NoBrush);
    QPainterPath bowl;
    bowl.moveTo(5, 9);
    bowl.lineTo(21, 9);
    bowl.cubicTo(21, 20, 16, 24, 13, 24);
    bowl.cubicTo(10, 24, 5, 20, 5, 9);
    p.drawPath(bowl);
    p.drawLine(QPointF(9, 13), QPointF(17, 13));
    p.drawLine(QPointF(10, 17), QPointF(16, 17));
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(19);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(22, 0, 24, 30), Qt::AlignCenter, QStringLiteral("S"));
    return image;
}

QImage Home(const QColor& ink)
{
    QImage image = Canvas(16, 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ink, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(1.5, 8), QPointF(8, 2), QPointF(14.5, 8)}));
    p.setBrush(QColor(240, 200, 140));
    p.drawRect(QRectF(4, 8, 8, 6.5));
    p.setBrush(ink);
    p.drawRect(QRectF(7, 10.5, 2, 4));
    return image;
}

QImage Heart(const QColor& fill, const QColor& ink)
{
    QImage image = Canvas(16, 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath heart;
    heart.moveTo(8, 14);
    heart.cubicTo(-2, 7, 3, 0, 8, 4.5);
    heart.cubicTo(13, 0, 18, 7, 8, 14);
    p.setPen(QPen(ink, 1));
    p.setBrush(fill);
    p.drawPath(heart);
    return image;
}

// Normal and disabled side by side, as the button takes them.
QImage DonateStrip()
{
    QImage image = Canvas(32, 16);
    QPainter p(&image);
    p.drawImage(0, 0, Heart(QColor(214, 48, 49), QColor(120, 20, 20)));
    p.drawImage(16, 0, Heart(QColor(200, 200, 200), QColor(140, 140, 140)));
    return image;
}

QImage Envelope()
{
    QImage image = Canvas(24, 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 80), 1.2));
    p.setBrush(QColor(255, 250, 235));
    p.drawRect(QRectF(1.5, 2.5, 21, 12));
    p.drawPolyline(QPolygonF({QPointF(1.5, 2.5), QPointF(12, 10), QPointF(22.5, 2.5)}));
    return image;
}

QImage CloseCross()
{
    QImage image = Canvas(12, 12);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(90, 90, 110), 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(2.5, 2.5), QPointF(9.5, 9.5));
    p.drawLine(QPointF(9.5, 2.5), QPointF(2.5, 9.5));
    return image;
}

// One 16 x 16 badge per row of the products panel, in the rows' order: a coloured tile with
// a sign of what the page is.
QImage ProductStrip()
{
    struct Badge {
        QColor colour;
        const char* sign;
    };
    const Badge badges[] = {
        {QColor(46, 110, 170), "?"},   // user guide
        {QColor(70, 140, 80), "N"},    // release notes
        {QColor(120, 80, 40), "↓"},    // download
        {QColor(60, 60, 60), "{}"},    // source code
        {QColor(190, 60, 50), "!"},    // issue tracker
        {QColor(30, 30, 30), ">"},     // command line
        {QColor(140, 90, 160), "*"},   // name masks
        {QColor(30, 130, 140), "="},   // duplicates
        {QColor(200, 130, 30), "W"},   // words in files
        {QColor(90, 90, 150), "%"},    // benchmarks
        {QColor(100, 100, 100), "i"},  // questions and answers
        {QColor(60, 150, 110), "+"},   // contributing
        {QColor(40, 100, 200), "A"},   // translations
        {QColor(170, 110, 60), "\""},  // forum
        {QColor(150, 40, 40), "#"},    // security reports
    };
    QImage image = Canvas(16 * int(std::size(badges)), 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(11);
    f.setBold(true);
    p.setFont(f);
    for (int i = 0; i < int(std::size(badges)); ++i) {
        const QRectF tile(i * 16 + 0.5, 0.5, 15, 15);
        p.setPen(badges[i].colour.darker(140));
        p.setBrush(badges[i].colour);
        p.drawRoundedRect(tile, 3, 3);
        p.setPen(Qt::white);
        p.drawText(tile, Qt::AlignCenter, QString::fromUtf8(badges[i].sign));
    }
    return image;
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    Save(ProductIcon(128), folder, "product.png");
    Save(MakerLogo(), folder, "maker.png");
    Save(Home(QColor(60, 60, 80)), folder, "home.png");
    Save(DonateStrip(), folder, "donate.png");
    Save(Envelope(), folder, "contact.png");
    Save(CloseCross(), folder, "close.png");
    Save(ProductStrip(), folder, "products.png");
    if (argc > 2) {
        const QString icons = QString::fromLocal8Bit(argv[2]);
        for (const int side : {16, 32, 48, 64, 128, 256})
            Save(ProductIcon(side), icons, qPrintable(QStringLiteral("icon-%1.png").arg(side)));
        SaveProductSvg(icons + QStringLiteral("/icon.svg"));
    }
    return 0;
}
