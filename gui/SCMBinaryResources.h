// The embedded images as complete PNG files: one constant byte array
// g_cppng<name> per image with its length in bytes g_nsize<name> beside it.
// The arrays are written at build time by the image generator (imagegen/)
// from the table of SCMImageTable.h; SCMResources decodes them into pixmaps.
#pragma once

#include "SCMImageTable.h"

#include <cstdint>

#define SCM_DECLARE_PNG_ARRAY(array)          \
    extern const unsigned char g_cppng##array[]; \
    extern const int32_t g_nsize##array;
#define SCM_DECLARE_SINGLE_PNG(pixmap, array, width, height, motif, colour, badge) SCM_DECLARE_PNG_ARRAY(array)
#define SCM_DECLARE_FILE_STATE_PNG(array, width, height, motif, colour, badge) SCM_DECLARE_PNG_ARRAY(array)
#define SCM_DECLARE_TOOLBAR_PNG(pixmap, largeArray, smallPixmap) SCM_DECLARE_PNG_ARRAY(largeArray)

SCM_SINGLE_IMAGES(SCM_DECLARE_SINGLE_PNG)
SCM_FILE_STATE_PARTS(SCM_DECLARE_FILE_STATE_PNG)
SCM_TOOLBAR_PIXMAPS(SCM_DECLARE_TOOLBAR_PNG)

#undef SCM_DECLARE_SINGLE_PNG
#undef SCM_DECLARE_FILE_STATE_PNG
#undef SCM_DECLARE_TOOLBAR_PNG
#undef SCM_DECLARE_PNG_ARRAY
