// Punycode (RFC 3492): the coder under the internationalised names of
// KRDomainName.h, which the archive storage and the repository database use
// to derive 7-bit file names from repository names. Parameters are those of
// the RFC (base 36, tmin 1, tmax 26, skew 38, damp 700, initial bias 72,
// initial n 128, delimiter '-'); the tests hold both directions against an
// independent coder.
//
// The coders work on caller-owned arrays and write no terminator. Lengths
// are capacities on entry and counts on success; after a failure the
// output holds what was produced before it and its length is unchanged.
#pragma once

enum punycode_status
{
    punycode_success = 0,
    punycode_bad_input = 1,   // a code point or digit the coder cannot take
    punycode_big_output = 2,  // the output would pass its capacity
    punycode_overflow = 3,    // the input needs wider integers
};

// Encodes inputLength code points into at most *outputLength bytes. With
// case flags (one per code point, may be null) a basic code point is
// written in the case its flag asks for and the last digit of a coded one
// in upper case when flagged; without them basic code points are copied as
// they are and every digit is lower case. On success *outputLength is the
// number of bytes written.
punycode_status punycode_encode(unsigned int inputLength, const unsigned int* input,
                                const unsigned char* caseFlags, unsigned int* outputLength, char* output);

// Decodes inputLength bytes into at most *outputLength code points; the
// last '-' ends the basic code points. caseFlags (may be null) receives one
// flag per code point: whether it was written in upper case. On success
// *outputLength is the number of code points.
punycode_status punycode_decode(unsigned int inputLength, const char* input, unsigned int* outputLength,
                                unsigned int* output, unsigned char* caseFlags);

// The digit d (0-35) as a letter a-z (A-Z when flag is set) or 0-9.
char encode_digit(unsigned int d, int flag);
// The value of a digit byte, or 36 (the base) when it is none.
unsigned int decode_digit(unsigned int cp);
// A basic code point forced to upper case when flag is set, else lower
// case; other code points unchanged.
char encode_basic(unsigned int bcp, int flag);
// The bias after a code point (RFC 3492 section 6.1).
unsigned int adapt(unsigned int delta, unsigned int numPoints, bool firstTime);
