// The user directory's part of the record list: the cells of phone-number
// columns (data types 7 and 28, a CPhoneNumber each) and of phone-list
// columns (29 to 32, a CVKPhoneList each). The core record list cannot know
// these classes; it reaches them through handlers that this installs.
// Whoever fills or reads record lists with phone columns calls
// InstallRecordListPhoneCells once before (calling it again does no harm).
//
// Phone-number cell form: the number's members form (record base, user id,
// type, number). Phone-list cell form (fixed, unlike the list's own form):
// u32 entry count, then per entry the low byte of its type and the 33 bytes
// of its number field (the text, its terminator and zero fill) as raw bytes
// with their u32 length 33.
//
// Choices made here: a stored phone-list number is taken up to its first
// zero byte and cut to 32 bytes, so it never runs past its entry; a cell
// whose counts or lengths the bytes left cannot hold is damage.
#pragma once

namespace userdir
{

void InstallRecordListPhoneCells();

} // namespace userdir
