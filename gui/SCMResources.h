// The decoded embedded images of the desktop programs. The desktop start
// calls SCMLoadAllResources once, after the application object exists and
// before any window is built, and SCMUnloadAllResources after the last
// window is gone; in between windows, menus, action groups and dialogs use
// the pixmaps through the g_ppixmap<name> pointers below, which they never
// delete. Everything here lives on the GUI thread.
//
// g_ppixmapFile holds the 64 file-state icons: index bit 1 exclusive, 2
// shared, 4 checked out by another user, 8 by several others, 16 by me, 32
// in a pending changelist; each icon is the file picture with every flagged
// mark drawn over it in flag order.
#pragma once

#include "SCMActions.h"
#include "SCMImageTable.h"

#include <cstdint>

class QIcon;
class QPixmap;

#define SCM_DECLARE_SINGLE_PIXMAP(pixmap, array, width, height, motif, colour, badge) \
    extern QPixmap* g_ppixmap##pixmap;
#define SCM_DECLARE_TOOLBAR_PIXMAP(pixmap, largeArray, smallPixmap) extern QPixmap* g_ppixmap##pixmap;
SCM_SINGLE_IMAGES(SCM_DECLARE_SINGLE_PIXMAP)
SCM_TOOLBAR_PIXMAPS(SCM_DECLARE_TOOLBAR_PIXMAP)
#undef SCM_DECLARE_SINGLE_PIXMAP
#undef SCM_DECLARE_TOOLBAR_PIXMAP

// Released by SCMUnloadAllResources; no image fills it in this program.
extern QPixmap* g_ppixmapStarTeamLogin;

// Number of composed file-state icons (six flags).
constexpr int kSCMFileStateIconCount = 64;
extern QPixmap* g_ppixmapFile[kSCMFileStateIconCount];

// Decodes the file-state icons and every single image. False at once,
// loading nothing, when the images are loaded already (g_ppixmapUsers set);
// otherwise true only when every image decoded. Every image is attempted:
// a picture that does not decode leaves an empty pixmap behind its pointer,
// and a failed file-state part leaves all 64 file-state slots null.
bool SCMLoadAllResources();

// Deletes every pixmap of this unit (single images, file-state icons,
// toolbar pixmaps, g_ppixmapStarTeamLogin) and nulls the pointers; true.
// A later SCMLoadAllResources loads everything again.
bool SCMUnloadAllResources();

// Creates the pixmap when pixmap is null, then decodes size bytes of data
// into it (format detected from the data). The decoder's result; false also
// when no pixmap could be created. An existing pixmap keeps its address.
bool SCMLoadSingleResource(QPixmap*& pixmap, const unsigned char* data, int32_t size);

// Deletes the pixmap when set and nulls the pointer; true.
bool SCMUnloadSingleResource(QPixmap*& pixmap);

// The toolbar pixmaps (g_ppixmap<name>Toolbar) in one of two sizes: small
// (true, the 16 x 16 menu images) or large (false, the 24 x 24 pictures).
// Load them before the main window group is built, which makes its toolbar
// icons from them; after a later switch, CSCMActions::UpdateToolbarIcons
// gives the built actions the new images. Switching reuses the pixmap
// objects, so their addresses never change. The called loader's result.
bool SCMLoadToolbarResources(bool smallSize);

// Decodes every large picture into its toolbar pixmap (creating the pixmap
// when null). Every picture is attempted; true when all decoded. A picture
// that does not decode leaves its pixmap empty.
bool SCMLoad24x24ToolbarIcons();

// Gives every toolbar pixmap a copy of its 16 x 16 menu image, loading all
// images first when they are not loaded. False only when that load failed,
// with no toolbar pixmap touched.
bool SCMSetToolbarIcons16x16();

// Creates toolbarPixmap when null and, when source is set, makes it a full
// copy of source. Always true.
bool SCMSetSingleToolbarPixmapTo16x16(QPixmap*& toolbarPixmap, const QPixmap* source);

// The large (24 x 24) picture of a custom toolbar value, whatever size the
// toolbar shows; an empty icon for a value that names no action. Reads no
// toolbar pixmap.
QIcon GenerateLargeIconOfType(CSCMActions::SCMCustomToolbarActions value);
