// The security of a user who may run every command in every repository of
// a mainline: what the scenario, the cache tests and the benchmarks give
// the operations that check rights.
#pragma once

class CKRString;
class CSCMNewSecurity;

// Enables every command and adds the mainline's record (no overrides).
void AllowEverything(CSCMNewSecurity& security, const CKRString& mainline);
