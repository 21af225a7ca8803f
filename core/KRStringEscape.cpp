// CKRString escapes that make a text fit for another medium.
#include "KRString.h"

void CKRString::EscForJS()
{
    if (IsEmpty())
        return;
    ReplaceCharSequence("\\", "\\\\");
    ReplaceCharSequence("\"", "\\\"");
    ReplaceCharSequence("'", "\\'");
    // CR LF first, so that the pair becomes one escape; the LFs left then
    // become escapes of their own.
    ReplaceCharSequence("\r\n", "\\n");
    ReplaceCharSequence("\n", "\\n");
}
