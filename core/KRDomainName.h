// Internationalised names: the 7-bit form of a dot-separated name that may
// hold non-ASCII characters, and back. Every label that needs it becomes
// "xn--" followed by the RFC 3492 Punycode of its code points (KRPunycode.h;
// no name preparation, no case mapping, no length check). The archive
// storage derives archive file names from repository names with it, the
// repository database its mainline file stems.
#pragma once

#include "KRString.h"

// Sets output to the 7-bit form of name and returns its text: a name of
// 7-bit characters only is copied; otherwise each label (cut at '.', empty
// labels kept) holding a non-ASCII character is replaced by "xn--" and its
// Punycode, the others copied. A label whose coding passes 499 bytes keeps
// the part that fitted.
const char* InternationalizedDomainName(const CKRString& name, CKRString& output);

// Sets output to the readable form of name: each label that begins with
// "xn--" (case-sensitive) and is 7-bit is replaced by the UTF-8 of its
// decoded Punycode; other labels are copied. A label that does not decode
// to at most 124 valid code points stays as it is.
void LocalizeInternationalizedDomainName(const CKRString& name, CKRString& output);
