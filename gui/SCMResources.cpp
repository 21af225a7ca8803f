/*
 * Holds the global pixmap pointers and fills them from the embedded PNG arrays, with the image
 * tables expanded once per job: define, load, unload. The single images and the file-state icons
 * load together, guarded by one of the pointers, and unloading sets that pointer back to null so
 * that loading can run again. Large toolbar pixmaps are decoded straight from their own arrays,
 * while small ones are copied from the single images, which therefore have to be loaded first.
 * Since these are QPixmap objects, the Qt GUI application must exist before any load.
 */
#include "SCMResources.h"

#include "SCMBinaryResources.h"
#include "SCMCustomToolbar.h"

#include "QtImage.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <new>

#define SCM_DEFINE_SINGLE_PIXMAP(pixmap, array, width, height, motif, colour, badge) \
    QPixmap* g_ppixmap##pixmap = nullptr;
#define SCM_DEFINE_TOOLBAR_PIXMAP(pixmap, largeArray, smallPixmap) QPixmap* g_ppixmap##pixmap = nullptr;
SCM_SINGLE_IMAGES(SCM_DEFINE_SINGLE_PIXMAP)
SCM_TOOLBAR_PIXMAPS(SCM_DEFINE_TOOLBAR_PIXMAP)
#undef SCM_DEFINE_SINGLE_PIXMAP
#undef SCM_DEFINE_TOOLBAR_PIXMAP

QPixmap* g_ppixmapStarTeamLogin = nullptr;
QPixmap* g_ppixmapFile[kSCMFileStateIconCount] = {};

namespace {

struct PngArray
{
    const unsigned char* data;
    int32_t size;
};

// The base picture first, then the marks in flag order 1, 2, 4, ... 32.
#define SCM_FILE_STATE_ARRAY(array, width, height, motif, colour, badge) {g_cppng##array, g_nsize##array},
const PngArray kFileStateParts[] = {SCM_FILE_STATE_PARTS(SCM_FILE_STATE_ARRAY)};
#undef SCM_FILE_STATE_ARRAY
constexpr int kFileStatePartCount = sizeof(kFileStateParts) / sizeof(kFileStateParts[0]);
static_assert(kFileStatePartCount == 7, "a base picture and six marks");
// Six marks give 1 << 6 = 64 combinations, so a new mark row doubles the icon count the header
// must declare.
static_assert(kSCMFileStateIconCount == 1 << (kFileStatePartCount - 1), "one icon per set of marks");

bool DecodeImage(const PngArray& png, QImage& image)
{
    return png.data != nullptr && png.size > 0 && image.loadFromData(png.data, png.size);
}

// Composes the 64 file-state icons; all slots stay null when a part failed.
bool LoadFileStateIcons()
{
    QImage parts[kFileStatePartCount];
    bool decoded = true;
    // DecodeImage stands left of && so that each part is still tried after an earlier one failed.
    for (int i = 0; i < kFileStatePartCount; ++i)
        decoded = DecodeImage(kFileStateParts[i], parts[i]) && decoded;

    for (int index = 0; index < kSCMFileStateIconCount; ++index) {
        // Overwrites the slot without deleting it, so this relies on SCMLoadAllResources calling
        // it only while nothing is loaded.
        g_ppixmapFile[index] = nullptr;
        if (!decoded)
            continue;
        // A deep copy, so that each icon starts from the unmarked base picture.
        QImage composed = parts[0].copy();
        // Bit n selects parts[n + 1]: index 5 has bits 0 and 2 set and merges FileMask_Exclusive,
        // then FileMask_OtherCheckOut, onto File_Normal.
        for (int flag = 0; flag < kFileStatePartCount - 1; ++flag)
            if (index & (1 << flag))
                QtMergeOntoImage(composed, parts[flag + 1]);
        g_ppixmapFile[index] = new (std::nothrow) QPixmap(QPixmap::fromImage(composed, Qt::AutoColor));
    }
    return decoded;
}

}  // namespace

// Reuses an existing QPixmap object, so pointers already handed out stay valid across a reload.
// With no data the pointer still ends up non-null, but refers to an empty pixmap.
bool SCMLoadSingleResource(QPixmap*& pixmap, const unsigned char* data, int32_t size)
{
    if (pixmap == nullptr)
        pixmap = new (std::nothrow) QPixmap();
    if (pixmap == nullptr)
        return false;
    if (data == nullptr || size <= 0) {
        *pixmap = QPixmap();
        return false;
    }
    // The null format makes Qt detect the image type from the data's header.
    return pixmap->loadFromData(data, static_cast<unsigned int>(size), nullptr, Qt::AutoColor);
}

// Resetting the pointer makes a second unload harmless, as deleting null does nothing.
bool SCMUnloadSingleResource(QPixmap*& pixmap)
{
    delete pixmap;
    pixmap = nullptr;
    return true;
}

bool SCMLoadAllResources()
{
    // g_ppixmapUsers marks the loaded state.
    if (g_ppixmapUsers != nullptr)
        return false;
    bool loaded = LoadFileStateIcons();
// The load stands left of && so that one bad image does not stop the rest. The LockDatabase row,
// for instance, fills g_ppixmapLockDatabase from g_cppngMainlineLocked.
#define SCM_LOAD_SINGLE_PIXMAP(pixmap, array, width, height, motif, colour, badge) \
    loaded = SCMLoadSingleResource(g_ppixmap##pixmap, g_cppng##array, g_nsize##array) && loaded;
    SCM_SINGLE_IMAGES(SCM_LOAD_SINGLE_PIXMAP)
#undef SCM_LOAD_SINGLE_PIXMAP
    return loaded;
}

// Deletes the pixmaps themselves, so no pointer taken from these globals may be used afterwards.
bool SCMUnloadAllResources()
{
    for (QPixmap*& icon : g_ppixmapFile) {
        delete icon;
        icon = nullptr;
    }
    bool unloaded = true;
#define SCM_UNLOAD_SINGLE_PIXMAP(pixmap, array, width, height, motif, colour, badge) \
    unloaded = SCMUnloadSingleResource(g_ppixmap##pixmap) && unloaded;
#define SCM_UNLOAD_TOOLBAR_PIXMAP(pixmap, largeArray, smallPixmap) unloaded = SCMUnloadSingleResource(g_ppixmap##pixmap) && unloaded;
    SCM_SINGLE_IMAGES(SCM_UNLOAD_SINGLE_PIXMAP)
    SCM_TOOLBAR_PIXMAPS(SCM_UNLOAD_TOOLBAR_PIXMAP)
#undef SCM_UNLOAD_SINGLE_PIXMAP
#undef SCM_UNLOAD_TOOLBAR_PIXMAP
    unloaded = SCMUnloadSingleResource(g_ppixmapStarTeamLogin) && unloaded;
    return unloaded;
}

bool SCMLoadToolbarResources(bool smallSize)
{
    return smallSize ? SCMSetToolbarIcons16x16() : SCMLoad24x24ToolbarIcons();
}

// Works without SCMLoadAllResources, and leaves the pointer that marks the loaded state untouched.
bool SCMLoad24x24ToolbarIcons()
{
    bool loaded = true;
#define SCM_LOAD_LARGE_TOOLBAR_PIXMAP(pixmap, largeArray, smallPixmap) \
    loaded = SCMLoadSingleResource(g_ppixmap##pixmap, g_cppng##largeArray, g_nsize##largeArray) && loaded;
    SCM_TOOLBAR_PIXMAPS(SCM_LOAD_LARGE_TOOLBAR_PIXMAP)
#undef SCM_LOAD_LARGE_TOOLBAR_PIXMAP
    return loaded;
}

bool SCMSetToolbarIcons16x16()
{
    if (g_ppixmapUsers == nullptr && !SCMLoadAllResources())
        return false;
#define SCM_SET_SMALL_TOOLBAR_PIXMAP(pixmap, largeArray, smallPixmap) \
    SCMSetSingleToolbarPixmapTo16x16(g_ppixmap##pixmap, g_ppixmap##smallPixmap);
    SCM_TOOLBAR_PIXMAPS(SCM_SET_SMALL_TOOLBAR_PIXMAP)
#undef SCM_SET_SMALL_TOOLBAR_PIXMAP
    return true;
}

// Copies the picture instead of sharing the pointer, because SCMUnloadAllResources deletes the
// toolbar pixmap and its source separately.
bool SCMSetSingleToolbarPixmapTo16x16(QPixmap*& toolbarPixmap, const QPixmap* source)
{
    if (toolbarPixmap == nullptr)
        toolbarPixmap = new (std::nothrow) QPixmap();
    if (toolbarPixmap == nullptr || source == nullptr)
        return true;
    *toolbarPixmap = source->copy();
    return true;
}

// Decodes the large picture afresh on each call, independent of the global pixmaps. A value not in
// the catalogue gives a null icon.
QIcon GenerateLargeIconOfType(CSCMActions::SCMCustomToolbarActions value)
{
    struct CatalogueImage
    {
        int value;
        PngArray large;
    };
#define SCM_CATALOGUE_IMAGE(number, action, largeArray) {number, {g_cppng##largeArray, g_nsize##largeArray}},
    static const CatalogueImage kCatalogueImages[] = {SCM_CUSTOM_TOOLBAR_ITEMS(SCM_CATALOGUE_IMAGE)};
#undef SCM_CATALOGUE_IMAGE

    QIcon icon;
    for (const CatalogueImage& image : kCatalogueImages) {
        if (image.value != static_cast<int>(value))
            continue;
        QPixmap* pixmap = nullptr;
        SCMLoadSingleResource(pixmap, image.large.data, image.large.size);
        if (pixmap != nullptr)
            icon.addPixmap(*pixmap, QIcon::Normal, QIcon::Off);
        // The icon keeps its own reference to the pixel data, so the temporary pixmap can go.
        delete pixmap;
        break;
    }
    return icon;
}
