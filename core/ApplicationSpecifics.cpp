/*
 * One file-local pointer, set by the constructor and cleared by the destructor, decides whether
 * the two free functions hand their text to the virtual replacements or return it untouched.
 */
#include "ApplicationSpecifics.h"

#include <QString>

namespace {
CApplicationSpecifics* g_pApplicationSpecifics = nullptr;
}  // namespace

CApplicationSpecifics::CApplicationSpecifics()
    : m_startupLogName("Startup.log"), m_startupLogPattern("Startup.%d.log")
{
    // Set before the subclass part is constructed, so the replacements are not callable until that
    // construction has run.
    g_pApplicationSpecifics = this;
}

CApplicationSpecifics::~CApplicationSpecifics()
{
    g_pApplicationSpecifics = nullptr;
}

CApplicationSpecifics* CApplicationSpecifics::GetInstance()
{
    return g_pApplicationSpecifics;
}

CKRString& ReplaceAppSpecificCodesInCKRString(CKRString& text)
{
    if (g_pApplicationSpecifics != nullptr)
        g_pApplicationSpecifics->ReplaceAppSpecificCodes(text);
    return text;
}

QString& ReplaceAppSpecificCodesInQString(QString& text)
{
    if (g_pApplicationSpecifics != nullptr)
        g_pApplicationSpecifics->ReplaceAppSpecificCodes(text);
    return text;
}
