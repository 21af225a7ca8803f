// CRevisionSha256: the SHA-256 of a revision's bytes, fed in pieces, for the
// archive directory merge's read-back check (SCMAnalyzerArchiveMerge.cpp).
// On a processor with the SHA extensions the blocks are hashed with them;
// elsewhere (or when asked) Qt's portable implementation does the work.
// Both give the same digest; the choice only changes the cost.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>

#include <cstddef>
#include <cstdint>

class CRevisionSha256
{
public:
    // Uses the processor's SHA extensions when it has them and
    // allowHardware is true; Qt's implementation otherwise.
    explicit CRevisionSha256(bool allowHardware = true);
    CRevisionSha256(const CRevisionSha256&) = delete;
    CRevisionSha256& operator=(const CRevisionSha256&) = delete;

    // Adds length bytes at data (which need not be aligned).
    void addData(const char* data, size_t length);
    // The 32-byte digest of everything added; call once.
    QByteArray result();

    // Whether this processor has the SHA extensions (and the SSE levels
    // their code needs).
    static bool HardwareAvailable();
    // Whether this object hashes with them.
    bool UsesHardware() const { return m_hardware; }

private:
    void Pad();

    bool m_hardware;                 // blocks go through the SHA extensions
    QCryptographicHash m_portable;   // used when m_hardware is false
    uint32_t m_state[8];             // the hash state (hardware path)
    unsigned char m_block[64];       // bytes of a block not yet hashed
    size_t m_held = 0;               // how many of them
    uint64_t m_total = 0;            // bytes added in all
};
