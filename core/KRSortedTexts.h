// The sorted insertion shared by the list data that keep their entries'
// texts in an LList of CKRString pointers (dropdown and list-box data).
#pragma once

class CKRString;
class LList;

// The 1-based index at which text goes into texts (CKRString pointers in
// case-insensitive order): after every text that does not sort after it,
// found by halving over 0..count + 1 as a sorted list inserts, so equal
// texts keep their arrival order.
unsigned int SortedTextInsertIndex(const LList& texts, const CKRString& text);
