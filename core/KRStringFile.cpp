// Loading a whole text file into a CKRString.
#include "KRFile.h"
#include "KRString.h"

#include <climits>
#include <vector>

// The string is emptied first, so every failure leaves it empty. The bytes choose the decoding
// before the BOM does: whatever passes as UTF-8 is read as UTF-8, and the BOM settles only the
// rest. *readAsLocal8Bit stays unwritten when opening, sizing or reading fails, so a caller must
// preset it.
bool CKRString::LoadFromFile(CKRFile& file, bool* readAsLocal8Bit, int* bomKind)
{
    Empty();
    if (!file.Open(68))
        return false;
    // One read takes at most INT_MAX bytes: a larger file is not read.
    const uint64_t wholeLength = file.GetLength();
    if (wholeLength > INT_MAX) {
        file.Close();
        return false;
    }
    const unsigned int length = static_cast<unsigned int>(wholeLength);
    std::vector<char> bytes(length);
    const int got = length == 0 ? 0 : file.Read(bytes.data(), length);
    const CKRFile::fileBOM bom = file.GetFileBOM();
    file.Close();
    // Reported before the read result is checked, so the caller gets the kind even when the read
    // failed.
    if (bomKind)
        *bomKind = bom;
    if (got < 0)
        return false;
    const auto size = static_cast<unsigned int>(got);
    const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
    // An empty file is a success: it counts as UTF-8 and gives an empty text.
    if (size == 0 || IsLegalUTF8String(raw, size)) {
        if (readAsLocal8Bit)
            *readAsLocal8Bit = false;
        SetFromUTF8(raw, size);
        return true;
    }
    if (readAsLocal8Bit)
        *readAsLocal8Bit = bom == CKRFile::kBOMNone;
    switch (bom) {
    case CKRFile::kBOMUTF8:
        SetFromUTF8(raw, size);
        return true;
    case CKRFile::kBOMUTF16LE:
    case CKRFile::kBOMUTF16BE: {
        // An odd last byte is dropped by the division. The bytes 41 00 in LE order and 00 41 in BE
        // order both give the unit 0x0041.
        std::vector<unsigned short> units(size / 2);
        for (unsigned int i = 0; i < units.size(); ++i) {
            const unsigned int first = raw[2 * i];
            const unsigned int second = raw[2 * i + 1];
            units[i] = static_cast<unsigned short>(bom == CKRFile::kBOMUTF16LE ? first | (second << 8)
                                                                               : (first << 8) | second);
        }
        SetFromUCS2(units.data(), static_cast<unsigned int>(units.size()), false);
        return true;
    }
    case CKRFile::kBOMUTF32LE:
    case CKRFile::kBOMUTF32BE:
        return false;
    default:
        SetFromLocal8Bit(bytes.data(), size);
        return true;
    }
}

bool CKRString::LoadFromFile(const CKRString& path, bool* readAsLocal8Bit, int* bomKind)
{
    CKRFile file(path);
    return LoadFromFile(file, readAsLocal8Bit, bomKind);
}
