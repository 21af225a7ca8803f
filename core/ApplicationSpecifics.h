// CApplicationSpecifics: the hook through which an application replaces
// application-specific codes in texts of the library layers. An
// application may create one object of its own subclass, which registers
// itself as the process-wide instance; without one every replacement
// leaves its text as it is. This system defines no subclass, so the xBase
// layer's names pass through unchanged.
//
// The registration is a plain pointer set at program start and cleared at
// exit; it is read without a lock.
#pragma once

#include "KRString.h"

class QString;

class CApplicationSpecifics
{
public:
    // Registers this object as the process-wide instance (replacing an
    // earlier registration).
    CApplicationSpecifics();
    // Clears the registration.
    virtual ~CApplicationSpecifics();
    CApplicationSpecifics(const CApplicationSpecifics&) = delete;
    CApplicationSpecifics& operator=(const CApplicationSpecifics&) = delete;

    // Replace the application's codes in the text, in place.
    virtual void ReplaceAppSpecificCodes(CKRString& text) = 0;
    virtual void ReplaceAppSpecificCodes(QString& text) = 0;

    // The registered instance, or null.
    static CApplicationSpecifics* GetInstance();

protected:
    CKRString m_startupLogName;      // "Startup.log"
    CKRString m_startupLogPattern;   // "Startup.%d.log": numbered start-up logs
};

// The text with the registered instance's replacements, or unchanged
// without one; returns text.
CKRString& ReplaceAppSpecificCodesInCKRString(CKRString& text);
QString& ReplaceAppSpecificCodesInQString(QString& text);
