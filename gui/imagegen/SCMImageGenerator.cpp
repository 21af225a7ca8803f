// The image generator: draws every picture of the image table
// (SCMImageTable.h) at its size, encodes it as PNG and writes the source
// file that holds the PNG files as constant byte arrays (the unit
// SCMBinaryResources). The build runs it; the same table always gives the
// same bytes, since the pictures are plain geometry drawn by Qt's raster
// engine and nothing depends on the machine's fonts or the time.
//
// Usage: qscmimagegen OUTPUT.cpp [PNG-FOLDER]
// With a folder, each picture is also written there as <array name>.png,
// for looking at them.
#include "SCMImagePainter.h"
#include "SCMImageTable.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

struct TableRow
{
    const char* array;
    int width;
    int height;
    scmimages::Motif motif;
    scmimages::Colour colour;
    scmimages::Badge badge;
};

#define SCM_SINGLE_ROW(pixmap, array, width, height, motif, colour, badge)                            \
    {#array, width, height, scmimages::Motif::motif, scmimages::Colour::colour, scmimages::Badge::badge},
#define SCM_FILE_STATE_ROW(array, width, height, motif, colour, badge)                                \
    {#array, width, height, scmimages::Motif::motif, scmimages::Colour::colour, scmimages::Badge::badge},
const TableRow kRows[] = {SCM_SINGLE_IMAGES(SCM_SINGLE_ROW) SCM_FILE_STATE_PARTS(SCM_FILE_STATE_ROW)};
#undef SCM_SINGLE_ROW
#undef SCM_FILE_STATE_ROW

// The large toolbar pictures: the motif of the small image they stand for,
// drawn at 24 x 24, so both toolbar sizes show the same picture.
struct ToolbarRow
{
    const char* array;      // the large array
    const char* smallName;  // the pixmap name of the small image
};
#define SCM_TOOLBAR_ROW(pixmap, largeArray, smallPixmap) {#largeArray, #smallPixmap},
const ToolbarRow kToolbarRows[] = {SCM_TOOLBAR_PIXMAPS(SCM_TOOLBAR_ROW)};
#undef SCM_TOOLBAR_ROW
constexpr int kToolbarSize = 24;

#define SCM_NAMED_ROW(pixmap, array, width, height, motif, colour, badge) #pixmap,
const char* const kPixmapNames[] = {SCM_SINGLE_IMAGES(SCM_NAMED_ROW)};
#undef SCM_NAMED_ROW

// The single-image row of a pixmap name; null when there is none.
const TableRow* RowOfPixmap(const char* name)
{
    for (size_t i = 0; i < sizeof(kPixmapNames) / sizeof(kPixmapNames[0]); ++i)
        if (std::strcmp(kPixmapNames[i], name) == 0)
            return &kRows[i];
    return nullptr;
}

QByteArray EncodePng(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG", 0))
        return QByteArray();
    return png;
}

void AppendArray(QByteArray& source, const char* name, const QByteArray& png)
{
    source += "const unsigned char g_cppng";
    source += name;
    source += "[] = {";
    for (int i = 0; i < png.size(); ++i) {
        if (i % 16 == 0)
            source += "\n    ";
        char byte[8];
        std::snprintf(byte, sizeof(byte), "0x%02x,", static_cast<unsigned char>(png[i]));
        source += byte;
    }
    source += "\n};\nconst int32_t g_nsize";
    source += name;
    source += " = sizeof(g_cppng";
    source += name;
    source += ");\n\n";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp [PNG-FOLDER]\n", argv[0]);
        return 2;
    }
    const QString pngFolder = argc == 3 ? QString::fromLocal8Bit(argv[2]) : QString();
    if (!pngFolder.isEmpty())
        QDir().mkpath(pngFolder);

    QByteArray source =
        "// Written by qscmimagegen from SCMImageTable.h; do not edit.\n"
        "#include \"SCMBinaryResources.h\"\n\n";
    std::vector<TableRow> rows(std::begin(kRows), std::end(kRows));
    for (const ToolbarRow& toolbar : kToolbarRows) {
        const TableRow* small = RowOfPixmap(toolbar.smallName);
        if (small == nullptr) {
            std::fprintf(stderr, "qscmimagegen: no image %s for %s\n", toolbar.smallName, toolbar.array);
            return 1;
        }
        TableRow large = *small;
        large.array = toolbar.array;
        large.width = large.height = kToolbarSize;
        rows.push_back(large);
    }

    for (const TableRow& row : rows) {
        const QImage image = scmimages::DrawImage(row.width, row.height, row.motif, row.colour, row.badge);
        const QByteArray png = EncodePng(image);
        if (png.isEmpty()) {
            std::fprintf(stderr, "qscmimagegen: cannot encode %s\n", row.array);
            return 1;
        }
        AppendArray(source, row.array, png);
        if (!pngFolder.isEmpty())
            image.save(pngFolder + "/" + QString::fromLatin1(row.array) + ".png", "PNG");
    }

    QFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(source) != source.size()) {
        std::fprintf(stderr, "qscmimagegen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
