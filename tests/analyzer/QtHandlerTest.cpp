// The common Qt message handler: warnings and critical messages vanish, a
// fatal message ends the process.
#include "VKQtCommon.h"

#include <gtest/gtest.h>

#include <QtGlobal>

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

TEST(QtMessageHandler, DropsEverythingButFatal)
{
    QtMessageHandler previous = VKQtCommonOverrideMessageHandler();
    CaptureStderr();
    qDebug("debug text");
    qWarning("warning text");
    qCritical("critical text");
    qInfo("info text");
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(qInstallMessageHandler(previous), &VKQtCommonMessageHandler);
}

TEST(QtMessageHandlerDeathTest, FatalAborts)
{
    EXPECT_DEATH(
        {
            VKQtCommonOverrideMessageHandler();
            qFatal("fatal text");
        },
        "");
}
