// The scrambler parameters of every secret the user directory tables keep:
// each pair is the pad width and the level handed to EncryptString; the
// level alone undoes it. Stored rows depend on these values: changing one
// makes every row written before unreadable (a test pins them).
#pragma once

struct LSScramblerPair
{
    int padWidth;  // the clear text is padded with blanks to this width
    int level;     // EncryptString's and DecryptString's level
};

// "LSUSER"."LoginName" and "OLDUSERNAME"."Username".
constexpr LSScramblerPair kLSLoginNameScrambler = {32, 5};
// "LSUSER"."Password" and "LSLDAPSERVER"."Password".
constexpr LSScramblerPair kLSPasswordScrambler = {32, 9};
// "OLDPASSWORD"."Password".
constexpr LSScramblerPair kLSOldPasswordScrambler = {32, 11};
// "SERVOPTN" option 7, the communication password.
constexpr LSScramblerPair kLSCommPasswordScrambler = {32, 3};
// "LSLDAPSERVER"."Username", the bind account name.
constexpr LSScramblerPair kLSLDAPUsernameScrambler = {32, 7};
