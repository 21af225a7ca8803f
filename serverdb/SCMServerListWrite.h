// What the list file writers of the server database share: the file
// image of a request buffer, and the records a list holds, gathered before
// the count is written, so that the count and the records that follow it
// always agree (an empty slot or a left-out record is neither counted nor
// written).
#pragma once

#include "KRReqBuffer.h"

#include <vector>

namespace serverdb {

// A list file as bytes: version, letter and the whole request buffer.
inline std::vector<unsigned char> FramedImage(signed char version, char letter, const CKRReqBuffer& buffer)
{
    std::vector<unsigned char> image;
    image.reserve(2 + static_cast<size_t>(buffer.GetLength()));
    image.push_back(static_cast<unsigned char>(version));
    image.push_back(static_cast<unsigned char>(letter));
    image.insert(image.end(), buffer.GetBufferPtr(), buffer.GetBufferPtr() + buffer.GetLength());
    return image;
}

// The non-null results of fetch(1) .. fetch(count) that keep accepts, in
// list order.
template <class Fetch, class Keep>
auto RecordsToWrite(unsigned int count, Fetch fetch, Keep keep)
{
    std::vector<decltype(fetch(1u))> records;
    records.reserve(count);
    for (unsigned int i = 1; i <= count; ++i) {
        auto record = fetch(i);
        if (record != nullptr && keep(*record))
            records.push_back(record);
    }
    return records;
}

template <class Fetch>
auto RecordsToWrite(unsigned int count, Fetch fetch)
{
    return RecordsToWrite(count, fetch, [](const auto&) { return true; });
}

}  // namespace serverdb
