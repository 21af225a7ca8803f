// CVKGrowList: a list whose storage grows and shrinks in steps of a number of
// items, trading a little memory for fewer reallocations. It deletes no items
// itself; the lists derived from it (string lists, the domain lists) own
// their elements.
#pragma once

#include "LArray.h"

class CVKGrowList : public LList
{
public:
    // Pointer-sized items, grow step 10.
    CVKGrowList();
    // Items of itemSize bytes, storage for exactly initialCount items.
    CVKGrowList(unsigned int itemSize, unsigned int initialCount);

    unsigned short GetGrowStep() const { return m_growStep; }

protected:
    // Grows to (new count + step) items; shrinking to nothing frees; more
    // than step spare items after a removal shrink to (new count + step / 2).
    void AdjustStorage(int deltaItems, int deltaBytes) override;

    unsigned short m_growStep = 10;  // items per storage step; derived lists may change it
};
