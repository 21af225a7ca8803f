/*
 * Reports failure for each request to open a document, without reading the arguments or writing
 * errorText. VKEditWithAssociatedApplication passes its arguments on to
 * VKLaunchAssociatedApplication, so the two give the same answer.
 */
#include "VKLaunchApplication.h"

bool VKLaunchAssociatedApplication(const CKRString&, CKRString*)
{
    return false;
}

bool VKLaunchApplicationWithDocuments(const CKRString&, const CKRString&, CKRString*)
{
    return false;
}

bool VKLaunchApplicationWithDocuments(const CKRString&, const CKRString&, const CKRString&, CKRString*)
{
    return false;
}

bool VKLaunchApplicationWithDocuments(const CKRString&, const CKRString&, const CKRString&, const CKRString&,
                                      CKRString*)
{
    return false;
}

bool VKEditWithAssociatedApplication(const CKRString& path, CKRString* errorText)
{
    return VKLaunchAssociatedApplication(path, errorText);
}
