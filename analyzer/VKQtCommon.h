// The Qt message handler of the program: a fatal Qt message ends the
// process at once, every other Qt message is dropped, so the console of a
// command-line run carries only the report. main installs it right after
// creating the application object.
#pragma once

#include <QtGlobal>

class QMessageLogContext;
class QString;

// The handler: QtFatalMsg calls abort(); any other type is dropped without
// output. The text is never printed.
void VKQtCommonMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text);

// Installs VKQtCommonMessageHandler for the whole process; returns the
// handler that was installed before.
QtMessageHandler VKQtCommonOverrideMessageHandler();
