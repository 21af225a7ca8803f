// The context functions of the kit's interface (XBase.h).
#include "XBase.h"
#include "XbInternal.h"

#include <new>

// The context belongs to this object, so destroying it also rolls back an active transaction and
// closes the open tables.
CODE4::~CODE4()
{
    if (context != nullptr)
        code4initUndo(this);
}

namespace xb {

// Gives null both for a null code and for one without a context, so callers cover both cases with
// one check.
CXbContext* ContextOf(CODE4* code)
{
    return code == nullptr ? nullptr : code->context;
}

}  // namespace xb

int code4initLow(CODE4* code, const char*, long version, long structSize, int)
{
    if (code == nullptr)
        return kXbErrParameter;
    // Checked before anything is changed: a caller built against another version or structure size
    // gets an error, and an existing context stays as it was.
    if (version != kXbKitVersion || structSize != kXbContextSize)
        return code->errorCode = kXbErrInit;
    // Initializing twice starts afresh; the earlier context is closed and deleted first.
    if (code->context != nullptr)
        code4initUndo(code);
    code->context = new (std::nothrow) CXbContext(*code);
    if (code->context == nullptr)
        return code->errorCode = kXbErrMemory;
    code->errorCode = 0;
    return kXbSuccess;
}

int code4initUndo(CODE4* code)
{
    if (code == nullptr || code->context == nullptr)
        return kXbSuccess;
    // Closing needs the context, so it comes before the delete. The context goes even when closing
    // fails, and the caller still gets that result. A second call finds no context and succeeds.
    const int result = code4close(code);
    delete code->context;
    code->context = nullptr;
    return result;
}

int code4close(CODE4* code)
{
    CXbContext* context = xb::ContextOf(code);
    if (context == nullptr)
        return kXbErrInit;
    return xb::Guard(code, [&] {
        // The transaction is undone while its tables are still open.
        if (context->IsActive())
            context->Rollback();
        int first = kXbSuccess;
        // The loop ends only because d4close takes the table off this list, so it must do so even
        // when it reports an error. The first error is kept and the remaining tables are still
        // closed.
        while (!context->Tables().empty()) {
            const int result = d4close(context->Tables().back());
            if (first == kXbSuccess)
                first = result;
        }
        return first;
    }, kXbErrMemory);
}

int code4flush(CODE4* code)
{
    CXbContext* context = xb::ContextOf(code);
    if (context == nullptr)
        return kXbErrInit;
    int first = kXbSuccess;
    // Works on a copy, so the iteration does not depend on the context's list staying unchanged
    // during d4flush.
    const std::vector<DATA4*> tables = context->Tables();
    for (DATA4* data : tables) {
        const int result = d4flush(data);
        if (first == kXbSuccess)
            first = result;
    }
    return first;
}

int code4logCreate(CODE4* code, const char* path, const char*)
{
    CXbContext* context = xb::ContextOf(code);
    if (context == nullptr)
        return kXbErrInit;
    if (path == nullptr || *path == '\0')
        return context->Fail(kXbErrParameter);
    return xb::Guard(code, [&] { return context->CreateLog(path); }, kXbErrMemory);
}

int code4tranStart(CODE4* code)
{
    CXbContext* context = xb::ContextOf(code);
    if (context == nullptr)
        return kXbErrInit;
    return xb::Guard(code, [&] { return context->Start(); }, kXbErrMemory);
}

int code4tranCommit(CODE4* code)
{
    CXbContext* context = xb::ContextOf(code);
    if (context == nullptr)
        return kXbErrInit;
    return xb::Guard(code, [&] { return context->Commit(); }, kXbErrMemory);
}

int code4tranRollback(CODE4* code)
{
    CXbContext* context = xb::ContextOf(code);
    if (context == nullptr)
        return kXbErrInit;
    return xb::Guard(code, [&] { return context->Rollback(); }, kXbErrMemory);
}

int code4tranStatus(CODE4* code)
{
    CXbContext* context = xb::ContextOf(code);
    // A missing context reads as no active transaction, not as an error.
    return context != nullptr && context->IsActive() ? kXbTranActive : kXbTranInactive;
}

int code4getErrorCode(const CODE4* code)
{
    return code == nullptr ? kXbErrParameter : code->errorCode;
}

int error4set(CODE4* code, int errorCode)
{
    if (code == nullptr)
        return kXbErrParameter;
    // Read before the new code is stored, since the caller gets the old one back. Without a
    // context the code goes straight into the field.
    const int previous = code->errorCode;
    if (code->context != nullptr)
        code->context->Fail(errorCode);
    else
        code->errorCode = errorCode;
    return previous;
}

const char* code4errorText(CODE4* code)
{
    const CXbContext* context = xb::ContextOf(code);
    // Without a context the result is an empty string, never null.
    return context == nullptr ? "" : context->ErrorText();
}

const char* code4leftBehind(CODE4* code)
{
    const CXbContext* context = xb::ContextOf(code);
    return context == nullptr ? "" : context->LeftBehind();
}

std::string code4takeStrayFiles(CODE4* code)
{
    CXbContext* context = xb::ContextOf(code);
    return context == nullptr ? std::string() : context->TakeStrays();
}
