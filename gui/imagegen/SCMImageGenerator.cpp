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
    for (const TableRow& row : kRows) {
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
