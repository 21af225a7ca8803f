// The application hook: texts pass unchanged without a registered
// application, and through its replacements while one is registered.
#include "ApplicationSpecifics.h"

#include <QString>

#include <gtest/gtest.h>

namespace {

// Overrides the hook for both string types, and publishes the inherited startup log names so that
// the test can read them.
class BrandedApplication : public CApplicationSpecifics
{
public:
    void ReplaceAppSpecificCodes(CKRString& text) override { text.ReplaceCharSequence("%APP%", "Analyzer"); }
    void ReplaceAppSpecificCodes(QString& text) override { text.replace("%APP%", "Analyzer"); }
    const CKRString& StartupLogName() const { return m_startupLogName; }
    const CKRString& StartupLogPattern() const { return m_startupLogPattern; }
};

TEST(CApplicationSpecifics, ReplacesOnlyWhileRegistered)
{
    CKRString name("License Server Native %APP%");
    QString qname("%APP% log");
    // The function works in place and returns its own argument, hence the comparison of addresses.
    EXPECT_EQ(&ReplaceAppSpecificCodesInCKRString(name), &name);
    EXPECT_STREQ(name.GetSafeStringPtr(), "License Server Native %APP%");
    EXPECT_EQ(ReplaceAppSpecificCodesInQString(qname), QString("%APP% log"));
    {
        // Constructing the object is enough to register it, and the end of this block unregisters
        // it. Both texts still hold their %APP% from above, so the same variables now show the
        // replacement.
        BrandedApplication application;
        EXPECT_EQ(CApplicationSpecifics::GetInstance(), &application);
        EXPECT_STREQ(application.StartupLogName().GetSafeStringPtr(), "Startup.log");
        EXPECT_STREQ(application.StartupLogPattern().GetSafeStringPtr(), "Startup.%d.log");
        ReplaceAppSpecificCodesInCKRString(name);
        EXPECT_STREQ(name.GetSafeStringPtr(), "License Server Native Analyzer");
        EXPECT_EQ(ReplaceAppSpecificCodesInQString(qname), QString("Analyzer log"));
    }
    // Leaving the block must clear the instance; otherwise later calls would reach a destroyed
    // object.
    EXPECT_EQ(CApplicationSpecifics::GetInstance(), nullptr);
}

}  // namespace
