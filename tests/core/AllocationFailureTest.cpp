// Allocation failures in the buffers, strings, memory files and request
// buffers: each operation that cannot have its storage fails cleanly and
// changes nothing. Every row runs twice: with the buffers' failure hook
// refusing large requests (meaningful in every build, the sanitizer build
// included), and in a child process whose address space is capped with
// setrlimit (only without AddressSanitizer, which reserves far more
// address space than any cap leaves).
#include "KRBuffer.h"
#include "KRMemFile.h"
#include "KRReqBuffer.h"
#include "KRString.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Requests of at least this many bytes fail while the hook is set.
constexpr size_t kRefusedFrom = size_t(1) << 20;

// True tells the buffer code to refuse the request. Small requests still pass, so the rows can
// build their "head" values and fault texts while the hook is set.
bool RefuseLarge(size_t bytes)
{
    return bytes >= kRefusedFrom;
}

// Ties the refusal to a scope. The hook is set through a static function, so one left behind would
// also refuse large requests made after the row.
struct RefuseLargeAllocations
{
    RefuseLargeAllocations() { CKRBuffer::SetAllocationFailureHook(RefuseLarge); }
    ~RefuseLargeAllocations() { CKRBuffer::SetAllocationFailureHook(nullptr); }
};

// Uses the stored length instead of stopping at the terminator, so a length that changed without
// its text shows up in the comparison.
std::string Text(const CKRString& s)
{
    return std::string(s.GetSafeStringPtr(), s.GetLength());
}

// A buffer without storage reads as "", since building a std::string from a null pointer is
// undefined.
std::string Bytes(const CKRBuffer& b)
{
    return b.GetBufferPtr() ? std::string(reinterpret_cast<const char*>(b.GetBufferPtr()), b.GetBufferSize()) : "";
}

std::string Unless(bool clean, const char* fault)
{
    return clean ? std::string() : std::string(fault);
}

// A buffer holding "head" and its terminator.
CKRBuffer HeadBuffer()
{
    CKRBuffer b;
    b = "head";
    return b;
}

// The explicit 5 takes in the terminating zero; built from the literal alone, the string would
// stop at 4 bytes and not match the buffer.
const std::string kHeadBytes("head", 5);

bool MemoryError(const CKRMemFile& file)
{
    return Text(file.GetErrorText()) == "Memory allocation error.";
}

// One operation that needs storage for the source's bytes which cannot be
// had. run answers "" when the operation failed cleanly and changed
// nothing, else what went wrong.
struct Row
{
    const char* name;
    // The lambdas below capture nothing, so they convert to this plain function pointer. The
    // source arrives ready made, because it could not be built once failures are switched on.
    std::string (*run)(const CKRString& source);
};

const Row kRows[] = {
    {"buffer ReAlloc",
     [](const CKRString& source) {
         CKRBuffer b = HeadBuffer();
         const bool grown = b.ReAlloc(source.GetLength());
         return Unless(!grown && Bytes(b) == kHeadBytes, "reported success or lost the old bytes");
     }},
    {"buffer Alloc",
     [](const CKRString& source) {
         // Alloc, too, must leave the old block in place when it fails, just as ReAlloc does.
         CKRBuffer b = HeadBuffer();
         const bool made = b.Alloc(source.GetLength());
         return Unless(!made && Bytes(b) == kHeadBytes, "reported success or lost the old bytes");
     }},
    {"buffer GrowTo keeping",
     [](const CKRString& source) {
         CKRBuffer b = HeadBuffer();
         const bool grown = b.GrowTo(source.GetLength(), true);
         return Unless(!grown && Bytes(b) == kHeadBytes, "reported success or lost the old bytes");
     }},
    {"buffer append",
     [](const CKRString& source) {
         CKRBuffer b = HeadBuffer();
         // No result is looked at here; the unchanged bytes, terminator included, are the whole
         // check.
         b.AppendToBuffer(source.GetSafeStringPtr(), source.GetLength());
         return Unless(Bytes(b) == kHeadBytes, "changed the buffer");
     }},
    {"string assignment",
     [](const CKRString& source) {
         CKRString s("head");
         s = source;
         return Unless(Text(s) == "head", "changed the text");
     }},
    {"string append",
     [](const CKRString& source) {
         CKRString s("head");
         s.Append(source);
         return Unless(Text(s) == "head", "changed the text");
     }},
    {"string insert",
     [](const CKRString& source) {
         CKRString s("head");
         // Inserting in the middle would expose a tail that was shifted before the storage was
         // found to be missing.
         s.Insert(source, 2);
         return Unless(Text(s) == "head", "changed the text");
     }},
    {"string repeat",
     [](const CKRString& source) {
         CKRString s("head");
         s.AppendMultiple('x', static_cast<int>(source.GetLength()));
         return Unless(Text(s) == "head", "changed the text");
     }},
    {"grow string append",
     [](const CKRString& source) {
         CKRGrowString s(CKRString::kConstructUTF8, "head");
         s.Append(source);
         return Unless(Text(s) == "head", "changed the text");
     }},
    {"string format",
     [](const CKRString& source) {
         CKRString s("head");
         // A failed format reports -1, which cannot be mistaken for a character count.
         const int count = s.Format(0, "%s", source.GetSafeStringPtr());
         return Unless(count == -1 && Text(s) == "head", "reported success or changed the text");
     }},
    {"converted form",
     [](const CKRString& source) {
         // The failed conversion must still yield a pointer that can be read: an empty, terminated
         // text instead of null.
         const unsigned short* ucs2 = source.GetUCS2Ptr();
         return Unless(ucs2 != nullptr && ucs2[0] == 0, "handed out a form it could not build");
     }},
    {"memory file write",
     [](const CKRString& source) {
         CKRMemFile file;
         // Four bytes stay below the refusal limit, so this write succeeds and gives the failing
         // one something to preserve.
         file.Write("head", 4);
         const int written = file.Write(source.GetSafeStringPtr(), source.GetLength());
         return Unless(written == 0 && MemoryError(file) && file.GetLength() == 4 &&
                           std::string(file.GetContents(), 4) == "head",
                       "reported a write or changed the contents");
     }},
    {"memory file GrowTo",
     [](const CKRString& source) {
         CKRMemFile file;
         file.Write("head", 4);
         const bool grown = file.GrowTo(source.GetLength());
         return Unless(!grown && file.GetLength() == 4 && std::string(file.GetContents(), 4) == "head",
                       "reported growth or changed the contents");
     }},
    {"memory file read into buffer",
     [](const CKRString& source) {
         CKRMemFile file;
         file.Write("head", 4);
         // Without the rewind the read would start behind the four bytes. From the start, a result
         // of 0 shows that the target's missing storage stopped the read, not the end of the file.
         file.SeekToBegin();
         CKRBuffer target = HeadBuffer();
         const int read = file.Read(target, source.GetLength());
         return Unless(read == 0 && MemoryError(file) && Bytes(target) == kHeadBytes,
                       "reported a read or changed the target");
     }},
    {"request buffer append",
     [](const CKRString& source) {
         CKRReqBuffer buffer;
         buffer += 7;
         // Taken after a small value went in, so both the length and the position have a nonzero
         // mark to hold.
         const unsigned int used = buffer.GetLength();
         // This buffer reports the failure by throwing the int 1, where the other rows look at
         // results or contents.
         try {
             buffer.AddDetail(source.GetSafeStringPtr(), source.GetLength());
         } catch (int signal) {
             return Unless(signal == 1 && buffer.GetLength() == used && buffer.m_nPosition == used,
                           "threw another signal or moved");
         }
         return std::string("wrote without storage");
     }},
};

// Can itself come out short when storage is missing, so both tests check the length before they
// rely on it.
CKRString SourceOf(size_t bytes)
{
    CKRString source;
    source.AppendMultiple('a', static_cast<int>(bytes));
    return source;
}

TEST(AllocationFailure, RefusedByHook)
{
    // 2 MiB, twice the limit, so a request for the source's length alone is refused. It is built
    // before the hook is set.
    const CKRString source = SourceOf(2 * kRefusedFrom);
    ASSERT_EQ(source.GetLength(), 2 * kRefusedFrom);
    for (const Row& row : kRows) {
        std::string fault;
        {
            // The inner scope lifts the refusal before the expectation below builds its message.
            RefuseLargeAllocations refuse;
            fault = row.run(source);
        }
        EXPECT_EQ(fault, "") << row.name;
    }
}

#if defined(__SANITIZE_ADDRESS__)
// A constant instead of an #if around the test keeps the test's body compiling in both builds.
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// The process's address space in bytes, from /proc/self/statm.
size_t AddressSpaceInUse()
{
    // The first field of statm is the total program size, counted in pages: 1000 pages of 4096
    // bytes give 4096000. An unreadable file counts as 0.
    unsigned long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%lu", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

TEST(AllocationFailure, AddressSpaceCapped)
{
    if (kAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer reserves more address space than a cap leaves; the hook rows cover this build";
    // A second copy of 16 MiB cannot fit into 4 MiB of headroom, while the small allocations of a
    // row still can.
    constexpr size_t kSourceBytes = size_t(16) << 20;
    constexpr size_t kHeadroom = size_t(4) << 20;
    for (const Row& row : kRows) {
        // The cap belongs to one process, so each row gets its own child and the test process
        // keeps its full address space.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Must come before the measurement below: the source then counts as space in use and
            // does not eat the headroom.
            const CKRString source = SourceOf(kSourceBytes);
            const rlimit cap{AddressSpaceInUse() + kHeadroom, RLIM_INFINITY};
            // Status 2 marks a failed setup, apart from 1 for a row that found a fault.
            if (source.GetLength() != kSourceBytes || setrlimit(RLIMIT_AS, &cap) != 0)
                _exit(2);
            const std::string fault = row.run(source);
            if (!fault.empty())
                std::fprintf(stderr, "%s: %s\n", row.name, fault.c_str());
            // _exit skips exit handlers and the flushing of stdio buffers inherited from the
            // parent, so no test output appears twice.
            _exit(fault.empty() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // WIFEXITED also catches a child killed by a signal, such as a crash on a null pointer.
        // The printed status is the raw one: on Linux, exit code 1 shows as 256.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << row.name << " status " << status;
    }
}

}  // namespace
