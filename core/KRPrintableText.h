// How a report shows a text that may hold bytes that are not text (a
// stored name or path read from a damaged file): every byte that is not
// part of a well-formed UTF-8 sequence, and every control character, is
// written as "\xNN", so that no such byte reaches a window, a console or a
// log file raw and no stored name breaks a report line.
#pragma once

#include "KRString.h"

// Escapes text in place; keepLineBreaks keeps line feeds and tabs (the
// line breaks of a report text itself). A text without such bytes is left
// as it is.
void MakePrintableText(CKRString& text, bool keepLineBreaks);

// A stored name or path as a report shows it: every control character
// escaped, line feeds and tabs too.
CKRString PrintableText(const CKRString& text);
