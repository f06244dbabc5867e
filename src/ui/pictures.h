#pragma once
// The pictures and the data files that the windows carry as resources (src/ui/sifterra.qrc).

#include <QByteArray>
#include <QList>
#include <QPixmap>

namespace sifterra {

// A picture by its file name, such as "product.png".
QPixmap Picture(const char* name);

// A strip of square images side by side, cut into its pieces.
QList<QPixmap> PictureStrip(const char* name, int side);

// A data file by its name, such as "products.tsv".
QByteArray ResourceData(const char* name);

}  // namespace sifterra
