// The cells of CKRRecordList by kind: how one cell is written, read, copied
// and deleted, and which cells a list deletes with their row. Used only by
// the record list itself (KRRecordList.cpp); callers build cells with
// `new` of the kind's type (a double cell is a `new double`).
#pragma once

#include "KRRecordList.h"

#include <cstdint>

class CKRReqBuffer;

namespace krrecordlist
{

// The handlers the user directory installed, or null.
const KRRecordListCellHandlers* PhoneNumberHandlers();
const KRRecordListCellHandlers* PhoneListHandlers();
void SetPhoneHandlers(const KRRecordListCellHandlers* phoneNumber, const KRRecordListCellHandlers* phoneList);

// Throws the int 0 when fewer than n bytes remain (strict or not).
void NeedBytes(const CKRReqBuffer& buffer, uint64_t n);

// Reads a string; throws the int 0 when its bytes are not all there.
void ReadText(CKRReqBuffer& buffer, CKRString& text);

// The cell's form under its data type; a text is cut to textLimit
// characters when the limit is 3 or more. An object cell without
// installed handlers is written as a null cell.
void WriteCell(CKRReqBuffer& buffer, const void* cell, uint32_t dataType, int16_t textLimit);
// Reads one cell of the data type into a new object (or a plain value);
// throws the int 0 when the bytes left cannot hold it.
void* ReadCell(CKRReqBuffer& buffer, uint32_t dataType);
// A deep copy of the cell (a plain value as it is); null stays null.
void* CopyCell(const void* cell, uint32_t dataType);
// Deletes what an object cell points to; nothing for plain cells.
void DeleteCell(void* cell, uint32_t dataType);
// Cells deleted whatever the row's ownership when the list deletes cells at
// all; removingEntry adds the phone lists of types 31 and 32.
bool IsAlwaysDeleted(uint32_t dataType, bool removingEntry);

} // namespace krrecordlist
