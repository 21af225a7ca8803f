// Helpers shared by the date and date-time classes: access to the stored
// seconds and set flag of a CVKBaseDateTime, and the text splitter of the
// free-text parsers. Not part of the public interface.
#pragma once

#include "VKBaseDateTime.h"

#include <cstddef>
#include <string>
#include <vector>

namespace vkdt {

double Seconds(const CVKBaseDateTime& value);
bool IsSet(const CVKBaseDateTime& value);

// Splits `text` as strtok does (runs of delimiters separate once, leading
// ones are skipped) into at most `maxTokens` tokens. When `rest` is given it
// receives the offset just behind the delimiter that ended the last token
// taken (the end of the text when none followed).
std::vector<std::string> SplitTokens(const char* text, const char* delimiters, size_t maxTokens, size_t* rest);

// Month, day and year of three date tokens, identified as the free date
// text reader does; false when they cannot be identified.
bool GetDateFromTokens(const std::vector<std::string>& tokens, int& month, int& day, int& year);

}  // namespace vkdt
