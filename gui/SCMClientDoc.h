// CSCMClientDoc: the document object of the version-control client
// programs, seen from the toolkit's dialogs. A dialog given one sends F1 to
// its help; this utility has no client document and passes none.
#pragma once

class CKRString;
class QWidget;

class CSCMClientDoc
{
public:
    virtual ~CSCMClientDoc() = default;

    // Opens the help page of topic over parent.
    virtual void ShowHelp(const CKRString& topic, QWidget* parent) = 0;
};
