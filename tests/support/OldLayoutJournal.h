// The bytes of a commit journal in the layout without the staged copies'
// sums ("QSCMJNL1"), as a crash before an upgrade left it: the tests of
// the archive commit and of the write of repository files rewrite their
// journals in it to check that such a journal is kept whole and never
// finished, as nothing proves what its copies hold.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The journal of a write named kind over the folders (or files) names.
inline std::string OldLayoutJournal(const std::string& kind, const std::vector<std::string>& names)
{
    std::string bytes = "QSCMJNL1";
    const auto number = [&](uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes += static_cast<char>((value >> shift) & 0xFF);
    };
    const auto text = [&](const std::string& value) {
        number(static_cast<uint32_t>(value.size()));
        bytes += value;
    };
    text(kind);
    number(static_cast<uint32_t>(names.size()));
    for (const std::string& name : names)
        text(name);
    number(static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()))));
    return bytes;
}

}  // namespace testsupport
