/*
 * Hands each storage change to stepwise resizing, with 10 and 5 spare items by default.
 */
#include "VKGrowList.h"

CVKGrowList::CVKGrowList() = default;

CVKGrowList::CVKGrowList(unsigned int itemSize, unsigned int initialCount) : LList(itemSize, initialCount) {}

void CVKGrowList::AdjustStorage(int deltaItems, int)
{
    AdjustStorageInSteps(deltaItems, m_growStep, m_growStep / 2u);
}
