/*
 * Reads the seconds and set flag of a date-time for its sibling classes, and cuts free date text
 * into tokens whose month, day and year a temporary CVKBaseDateTime identifies.
 */
#include "VKDateTimeInternal.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace vkdt {

double Seconds(const CVKBaseDateTime& value)
{
    return value.GetSeconds();
}

bool IsSet(const CVKBaseDateTime& value)
{
    return value.IsDateTimeSet();
}

// With the delimiters slash and blank and a maximum of 3, "3/14/2024 10:30" gives 3, 14 and 2024
// and a rest of 10, the offset where the time text starts.
std::vector<std::string> SplitTokens(const char* text, const char* delimiters, size_t maxTokens, size_t* rest)
{
    std::vector<std::string> tokens;
    size_t length = std::strlen(text);
    size_t pos = 0;
    while (tokens.size() < maxTokens) {
        pos += std::strspn(text + pos, delimiters);
        if (pos >= length)
            break;
        size_t n = std::strcspn(text + pos, delimiters);
        tokens.emplace_back(text + pos, n);
        pos += n;
        if (pos < length)
            ++pos;  // the delimiter that ended the token
    }
    if (rest)
        *rest = pos < length ? pos : length;
    return tokens;
}

bool GetDateFromTokens(const std::vector<std::string>& tokens, int& month, int& day, int& year)
{
    if (tokens.size() < 3)
        return false;
    CVKBaseDateTime parser;
    return parser.GetLinuxDateFromTokens(tokens[0].c_str(), tokens[1].c_str(), tokens[2].c_str(), month, day,
                                         year);
}

}  // namespace vkdt
