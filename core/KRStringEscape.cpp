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

namespace
{
// The HTML escapes, in the order of their table (double quote first).
const char* const kTagsHTML[4][2] = {{"\"", "&quot;"}, {">", "&gt;"}, {"<", "&lt;"}, {"'", "&#39;"}};
}  // namespace

bool CKRString::XtoE()
{
    if (IsEmpty())
        return true;
    bool all = true;
    for (int i = 3; i >= 0; --i)
        all = ReplaceCharSequence(kTagsHTML[i][0], kTagsHTML[i][1]) && all;
    return all;
}

bool CKRString::EtoX()
{
    if (IsEmpty())
        return true;
    bool all = true;
    for (int i = 3; i >= 0; --i)
        all = ReplaceCharSequence(kTagsHTML[i][1], kTagsHTML[i][0]) && all;
    return all;
}
