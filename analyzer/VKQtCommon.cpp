/*
 * Routes Qt's messages to a handler that prints nothing and aborts on fatal ones.
 */
#include "VKQtCommon.h"

#include <cstdlib>

void VKQtCommonMessageHandler(QtMsgType type, const QMessageLogContext&, const QString&)
{
    if (type == QtFatalMsg)
        abort();
}

QtMessageHandler VKQtCommonOverrideMessageHandler()
{
    return qInstallMessageHandler(VKQtCommonMessageHandler);
}
