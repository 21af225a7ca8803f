// RFC 3492 section 6: the Punycode encoder and decoder, with the RFC's
// overflow and capacity tests.
#include "KRPunycode.h"

#include <cstring>

namespace {

constexpr unsigned int kBase = 36;
constexpr unsigned int kTMin = 1;
constexpr unsigned int kTMax = 26;
constexpr unsigned int kSkew = 38;
constexpr unsigned int kDamp = 700;
constexpr unsigned int kInitialBias = 72;
constexpr unsigned int kInitialN = 0x80;
constexpr char kDelimiter = '-';
// Limit for the overflow tests, and the starting value when the encoder looks for a minimum.
constexpr unsigned int kMaxInt = 0xFFFFFFFFu;

bool IsBasic(unsigned int cp)
{
    return cp < 0x80;
}

// An upper-case letter A-Z.
bool IsFlagged(unsigned int bcp)
{
    // Unsigned wrap-around makes values below 65 huge, so one comparison checks both ends of the
    // range.
    return bcp - 65 < 26;
}

// The threshold of the digit at position k of a variable-length integer.
unsigned int Threshold(unsigned int k, unsigned int bias)
{
    // With bias 72, positions 36 and 72 get 1 and position 108 gets 26; with bias 90, position 108
    // gets 18.
    if (k <= bias)
        return kTMin;
    if (k >= bias + kTMax)
        return kTMax;
    return k - bias;
}

}  // namespace

char encode_digit(unsigned int d, int flag)
{
    // 0..25 map to a..z (A..Z when flagged), 26..35 to 0..9.
    return static_cast<char>(d + 22 + 75 * (d < 26) - ((flag != 0) << 5));
}

// The inverse of encode_digit, with either letter case accepted: '0' (48) gives 26. Anything else
// gives kBase, which is no digit and which the decoder rejects.
unsigned int decode_digit(unsigned int cp)
{
    if (cp - 48 < 10)
        return cp - 22;
    if (cp - 65 < 26)
        return cp - 65;
    if (cp - 97 < 26)
        return cp - 97;
    return kBase;
}

char encode_basic(unsigned int bcp, int flag)
{
    // Raises a lower-case letter first, then lowers it again unless flagged, so the flag decides
    // and the letter's own case is lost. Other characters pass unchanged.
    bcp -= (bcp - 97 < 26) << 5;
    return static_cast<char>(bcp + ((!flag && (bcp - 65 < 26)) << 5));
}

// Picks the bias for the next integer from the size of the last delta. The loop limit is 35 * 26 /
// 2 = 455. A first delta of 745 with 6 points shrinks to 1, and 36 * 1 / 39 gives bias 0.
// numPoints must not be 0; both callers pass a count plus one.
unsigned int adapt(unsigned int delta, unsigned int numPoints, bool firstTime)
{
    delta = firstTime ? delta / kDamp : delta >> 1;
    delta += delta / numPoints;
    unsigned int k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
        delta /= kBase - kTMin;
        k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

punycode_status punycode_encode(unsigned int inputLength, const unsigned int* input,
                                const unsigned char* caseFlags, unsigned int* outputLength, char* output)
{
    // *outputLength is the capacity on entry and the length used on success; after a failure it is
    // unchanged, though output may be partly written. No terminator is added.
    const unsigned int maxOut = *outputLength;
    unsigned int out = 0;
    for (unsigned int j = 0; j < inputLength; ++j) {
        if (!IsBasic(input[j]))
            continue;
        // Room for this byte and the delimiter that may follow.
        if (maxOut - out < 2)
            return punycode_big_output;
        output[out++] = caseFlags != nullptr ? encode_basic(input[j], caseFlags[j]) : static_cast<char>(input[j]);
    }
    const unsigned int basicCount = out;
    unsigned int handled = basicCount;
    if (basicCount > 0)
        output[out++] = kDelimiter;

    unsigned int n = kInitialN, delta = 0, bias = kInitialBias;
    while (handled < inputLength) {
        // The smallest code point not yet handled.
        unsigned int m = kMaxInt;
        for (unsigned int j = 0; j < inputLength; ++j)
            if (input[j] >= n && input[j] < m)
                m = input[j];
        // Dividing first tests whether the product and sum below would overflow. Each step of n
        // costs the decoder one pass over handled + 1 insertion places.
        if (m - n > (kMaxInt - delta) / (handled + 1))
            return punycode_overflow;
        delta += (m - n) * (handled + 1);
        n = m;
        for (unsigned int j = 0; j < inputLength; ++j) {
            if (input[j] < n && ++delta == 0)
                return punycode_overflow;
            if (input[j] != n)
                continue;
            unsigned int q = delta;
            for (unsigned int k = kBase;; k += kBase) {
                if (out >= maxOut)
                    return punycode_big_output;
                const unsigned int t = Threshold(k, bias);
                if (q < t)
                    break;
                output[out++] = encode_digit(t + (q - t) % (kBase - t), 0);
                q = (q - t) / (kBase - t);
            }
            // A last digit is below its threshold, so at most 25 and always a letter; that is why
            // it can carry the case flag, while earlier digits may be 0 to 9.
            output[out++] = encode_digit(q, caseFlags != nullptr && caseFlags[j]);
            bias = adapt(delta, handled + 1, handled == basicCount);
            delta = 0;
            ++handled;
        }
        // Accounts for the decoder passing the end of the text and going on to the next code
        // point.
        ++delta;
        ++n;
    }
    *outputLength = out;
    return punycode_success;
}

punycode_status punycode_decode(unsigned int inputLength, const char* input, unsigned int* outputLength,
                                unsigned int* output, unsigned char* caseFlags)
{
    const unsigned int maxOut = *outputLength;
    auto byteAt = [input](unsigned int j) { return static_cast<unsigned char>(input[j]); };

    // Basic code points: everything before the last delimiter.
    unsigned int basicCount = 0;
    // A delimiter at position 0 leaves basicCount 0; it is then read as a digit below and
    // rejected.
    for (unsigned int j = 0; j < inputLength; ++j)
        if (input[j] == kDelimiter)
            basicCount = j;
    if (basicCount > maxOut)
        return punycode_big_output;
    unsigned int out = 0;
    for (unsigned int j = 0; j < basicCount; ++j) {
        if (caseFlags != nullptr)
            caseFlags[out] = IsFlagged(byteAt(j));
        if (!IsBasic(byteAt(j)))
            return punycode_bad_input;
        output[out++] = byteAt(j);
    }

    unsigned int n = kInitialN, i = 0, bias = kInitialBias;
    for (unsigned int in = basicCount > 0 ? basicCount + 1 : 0; in < inputLength; ++out) {
        // One generalized variable-length integer, added to i.
        const unsigned int oldI = i;
        unsigned int w = 1;
        for (unsigned int k = kBase;; k += kBase) {
            if (in >= inputLength)
                return punycode_bad_input;
            const unsigned int digit = decode_digit(byteAt(in++));
            if (digit >= kBase)
                return punycode_bad_input;
            if (digit > (kMaxInt - i) / w)
                return punycode_overflow;
            i += digit * w;
            const unsigned int t = Threshold(k, bias);
            if (digit < t)
                break;
            if (w > kMaxInt / (kBase - t))
                return punycode_overflow;
            w *= kBase - t;
        }
        // i is at least 1 after an insertion, so oldI == 0 marks the first integer only.
        bias = adapt(i - oldI, out + 1, oldI == 0);
        if (i / (out + 1) > kMaxInt - n)
            return punycode_overflow;
        // i holds both the code point step and the place. For "bcher-kva" i is 10 + 21 * 35 = 745
        // with out 5: 745 / 6 = 124 makes n 252, and 745 % 6 = 1 puts it after the 'b'.
        n += i / (out + 1);
        i %= out + 1;
        if (out >= maxOut)
            return punycode_big_output;
        if (caseFlags != nullptr) {
            // Flags shift in step with the code points below. out still counts the old entries
            // here, as the loop header raises it afterwards.
            std::memmove(caseFlags + i + 1, caseFlags + i, out - i);
            caseFlags[i] = IsFlagged(byteAt(in - 1));
        }
        std::memmove(output + i + 1, output + i, (out - i) * sizeof *output);
        output[i++] = n;
    }
    *outputLength = out;
    return punycode_success;
}
