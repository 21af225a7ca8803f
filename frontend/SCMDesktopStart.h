// The desktop start of qscmanalyzeutil, called by main for a run without
// command-line options once the application object exists: it loads the
// embedded images, opens the main window on the start arguments, runs the
// event loop until the last window closes and tears everything down.
#pragma once

class QApplication;

// True when a window can be shown: the X display (DISPLAY) of Qt's default
// platform, the display of the platform QT_QPA_PLATFORM names (X11 or
// Wayland), or a platform that needs none (offscreen). main prints one
// line and exits 1 without one, where Qt would abort.
bool SCMDesktopDisplayAvailable();

// The desktop run; argv[0] is the program path, argv[1] the database
// directory and argv[2] the folder first offered by a conversion, both
// optional and taken as bytes. The event loop's result.
int SCMRunDesktopAnalyzeUtil(QApplication& application, int argc, char** argv);
