// The counted rule lists of the report, named filter and trigger files:
// a u32 count, then each rule in the file's rule form
// (CSCMServerDatabase::ReadOneCSCMRuleFromBuffer). Used by the readers and
// writers of those three files only.
#pragma once

#include "KRReqBuffer.h"

class CSCMRuleList;

namespace serverdb {

// Reads the count and the rules of a file of the version and letter into
// rules (appended); a rule of unknown type is skipped. A count the bytes
// left cannot hold throws the strict buffer's int 0.
void ReadRules(CKRReqBuffer& buffer, signed char version, char letter, CSCMRuleList& rules);
// The count of the rules held, then each rule.
void WriteRules(const CSCMRuleList& rules, CKRReqBuffer& buffer, char letter);

}  // namespace serverdb
