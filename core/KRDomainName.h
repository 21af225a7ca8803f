// The 7-bit form of a dot-separated name that may hold non-ASCII
// characters: every label that needs it becomes "xn--" followed by the RFC
// 3492 Punycode of its code points (no name preparation, no case mapping,
// no length check). The archive storage derives archive file names from
// repository names with it, the repository database its mainline file
// stems.
#pragma once

#include "KRString.h"

// Sets output to the 7-bit form of name and returns its text: a name of
// 7-bit characters only is copied; otherwise each label (cut at '.', empty
// labels kept) holding a non-ASCII character is replaced by "xn--" and its
// Punycode, the others copied.
const char* InternationalizedDomainName(const CKRString& name, CKRString& output);
