// Expected members forms of the issue-tracker pieces that several records
// embed: a database configuration, and an attach action made for a
// changelist.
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

// An attach action built from a changelist id, a defect record id and an
// action text, every other member at its default.
inline ByteImage ChangelistAttachActionImage(uint32_t changelistId, int32_t defectRecordId, std::string_view text)
{
    return ByteImage()
        .str("")
        .i32(defectRecordId)
        .i32(0)
        .append(ConfigurationImage())
        .str("")
        .str("")
        .i32(0)
        .dtUnset()
        .str("")
        .str(text)
        .u32(changelistId)
        .u8(1);
}
