// The automatic-merge hooks that the archive object manager asks before it
// merges file versions. The repository cache implements them; it belongs
// to a higher layer, so the manager reaches it only through this
// interface (a cache pointer converts to it). In this system the cache's
// answer is that automatic merging is off, and the external three-way
// merge program is used.
#pragma once

class CStartAutoMergeNotification;

class CArchiveMergeHooks
{
public:
    virtual ~CArchiveMergeHooks() = default;

    // True when automatic merging is on.
    virtual bool GetUseGuiffy() = 0;
    // Queues a merge request; takes ownership of it.
    virtual void AddMergeNotificationToList(CStartAutoMergeNotification* notification) = 0;
    // Wakes whoever runs the queued merges.
    virtual void TriggerMaintThreadProcessingOfAutoMerge() = 0;
    // Switches automatic merging off.
    virtual void SetDoNotUseGuiffy() = 0;
};
