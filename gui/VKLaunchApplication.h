// The toolkit's interface for opening documents in other applications.
// This platform has no association of documents with applications, so each
// function starts nothing, leaves its arguments alone and returns false;
// callers then fall back to their own viewers.
#pragma once

class CKRString;

bool VKLaunchAssociatedApplication(const CKRString& path, CKRString* errorText);
bool VKLaunchApplicationWithDocuments(const CKRString& application, const CKRString& document,
                                      CKRString* errorText);
bool VKLaunchApplicationWithDocuments(const CKRString& application, const CKRString& document1,
                                      const CKRString& document2, CKRString* errorText);
bool VKLaunchApplicationWithDocuments(const CKRString& application, const CKRString& document1,
                                      const CKRString& document2, const CKRString& document3,
                                      CKRString* errorText);
// VKLaunchAssociatedApplication with the same arguments.
bool VKEditWithAssociatedApplication(const CKRString& path, CKRString* errorText);
