// The index file functions of the kit's interface (XBase.h).
#include "XBase.h"
#include "XbInternal.h"

#include <algorithm>

namespace {

INDEX4* Wrap(DATA4* data, CXbOpenIndex* open)
{
    // Handles live on the heap, so the tags' back pointers and the pointer returned to the caller
    // stay valid when the vector of indexes grows.
    auto index = std::make_unique<INDEX4>();
    index->data = data;
    index->open = open;
    for (size_t t = 0; t < open->index.Tags().size(); ++t) {
        auto tag = std::make_unique<TAG4>();
        tag->index = index.get();
        // A tag is known by its position in the open index's tag list, so both lists must keep the
        // same order.
        tag->tag = t;
        index->tags.push_back(std::move(tag));
    }
    data->indexes.push_back(std::move(index));
    return data->indexes.back().get();
}

INDEX4* OpenOrCreate(DATA4* data, const char* indexPath, const TAG4INFO* tags, bool create)
{
    if (data == nullptr)
        return nullptr;
    if (indexPath == nullptr) {
        data->code->errorCode = kXbErrParameter;
        return nullptr;
    }
    // Cleared before any work, so that a null result can be told from an error left by an earlier
    // call.
    data->code->errorCode = 0;
    return xb::Guard(data->code, [&]() -> INDEX4* {
        // A changed row is written before the index file appears.
        int result = xb::WriteChangedRow(data);
        if (result != kXbSuccess)
            return nullptr;
        CXbOpenIndex* open = nullptr;
        std::string error;
        // With safety 0 the create call is told it may replace an existing file.
        result = create ? data->file->CreateIndex(indexPath, tags, data->code->safety == 0, open, error)
                        : data->file->OpenIndex(indexPath, tags, open, error);
        if (result != kXbSuccess) {
            xb::ContextOf(data->code)->Fail(result, error);
            return nullptr;
        }
        return Wrap(data, open);
    }, static_cast<INDEX4*>(nullptr));
}

}  // namespace

INDEX4* i4create(DATA4* data, const char* indexPath, const TAG4INFO* tags)
{
    return OpenOrCreate(data, indexPath, tags, true);
}

INDEX4* i4open(DATA4* data, const char* indexPath, const TAG4INFO* tags)
{
    return OpenOrCreate(data, indexPath, tags, false);
}

int i4close(INDEX4* index)
{
    if (index == nullptr)
        return kXbErrParameter;
    DATA4* data = index->data;
    // Checked before anything is changed, so a refused close leaves the index usable. A
    // transaction this table has not joined does not block it.
    if (xb::ContextOf(data->code)->IsActive() && data->file->IsJoined()) {
        data->code->errorCode = kXbErrTransaction;
        return kXbErrTransaction;
    }
    // The tags are owned by the index and die with it in the erase below, so the selection must go
    // first; the table then falls back to file order.
    if (data->selected != nullptr && data->selected->index == index)
        data->selected = nullptr;
    // Dropped whichever index is closed, even when the selected tag belongs to another one.
    data->positionTag = nullptr;
    // Must come before the erase, which frees the handle that open is read from.
    data->file->CloseIndex(index->open);
    data->indexes.erase(std::remove_if(data->indexes.begin(), data->indexes.end(),
                                       [index](const std::unique_ptr<INDEX4>& open) { return open.get() == index; }),
                        data->indexes.end());
    return kXbSuccess;
}
