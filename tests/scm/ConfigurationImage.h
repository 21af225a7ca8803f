// The expected members form of an issue-tracker database configuration,
// which the attach, detach and fix-defect actions embed.
#pragma once

#include "ByteImage.h"

#include <cstdint>
#include <string_view>

// A new configuration: record base, empty texts, port, database id and
// order number 0.
inline ByteImage ConfigurationImage(std::string_view name = "", uint32_t recordId = 0xFFFFFFFF)
{
    return ByteImage().base(recordId).str(name).str("").i32(0).str("").i32(0).u32(0);
}
