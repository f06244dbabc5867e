#include "ui/pictures.h"

#include <QFile>

// The resources live in a static library: nothing would pull them into the program unless
// they are registered by name.
static void RegisterResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(sifterra);
        return true;
    }();
    (void)done;
}

namespace sifterra {

namespace {

QString ResourcePath(const char* name)
{
    RegisterResources();
    return QStringLiteral(":/sifterra/") + QLatin1String(name);
}

}  // namespace

QPixmap Picture(const char* name) { return QPixmap(ResourcePath(name)); }

QList<QPixmap> PictureStrip(const char* name, int side)
{
    const QPixmap strip = Picture(name);
    QList<QPixmap> pieces;
    for (int x = 0; x + side <= strip.width(); x += side)
        pieces << strip.copy(x, 0, side, side);
    return pieces;
}

QByteArray ResourceData(const char* name)
{
    QFile file(ResourcePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace sifterra
