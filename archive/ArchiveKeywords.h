// The keywords of archived text: collapsed ("$Revision$") while stored,
// expanded ("$Revision: 1.4$") in a retrieved revision. Keyword expansion
// on the way out and keyword stripping on the way in test the same names.
#pragma once

enum class ArchiveKeyword
{
    kArchive,
    kLogfile,
    kHeader,
    kAuthor,
    kRevision,
    kDate,
    kJustDate,
    kModtime,
    kFile,
    kWorkfile,
    kBranch,
    kNoKeywords,
};

struct SArchiveKeyword
{
    const char* name;     // with its leading "$"
    unsigned int length;  // bytes of name
    ArchiveKeyword id;
};

// Tested in this order at each "$". No name is followed by another name's
// rest, so the order decides nothing.
inline constexpr SArchiveKeyword kArchiveKeywords[] = {
    {"$Archive", 8, ArchiveKeyword::kArchive},   {"$Logfile", 8, ArchiveKeyword::kLogfile},
    {"$Header", 7, ArchiveKeyword::kHeader},     {"$Author", 7, ArchiveKeyword::kAuthor},
    {"$Revision", 9, ArchiveKeyword::kRevision}, {"$Date", 5, ArchiveKeyword::kDate},
    {"$JustDate", 9, ArchiveKeyword::kJustDate}, {"$Modtime", 8, ArchiveKeyword::kModtime},
    {"$File", 5, ArchiveKeyword::kFile},         {"$Workfile", 9, ArchiveKeyword::kWorkfile},
    {"$Branch", 7, ArchiveKeyword::kBranch},     {"$NoKeywords", 11, ArchiveKeyword::kNoKeywords},
};

// The history keyword: only its collapsed form counts, and only on check-in.
inline constexpr char cszLogKeyword[] = "$Log$";
inline constexpr unsigned int kLogKeywordLength = 5;
