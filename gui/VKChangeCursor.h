// CVKChangeCursor: a scoped guard for the application's override cursor.
// Qt keeps override cursors as a stack; the guard counts what it pushed and
// pops exactly that many when it goes, so that a function left early or by
// an exception never leaves a wait or arrow cursor behind. The message
// boxes hold one to show the arrow cursor over whatever cursor a long run
// had set. GUI thread only.
#pragma once

#include <Qt>

#include <cstdint>

class CVKChangeCursor
{
public:
    // Pushes nothing.
    CVKChangeCursor() = default;
    // Pushes a cursor of shape at once.
    explicit CVKChangeCursor(Qt::CursorShape shape);
    // Pops every cursor this guard pushed and has not popped.
    ~CVKChangeCursor();
    CVKChangeCursor(const CVKChangeCursor&) = delete;
    CVKChangeCursor& operator=(const CVKChangeCursor&) = delete;

    // Pushes one more override cursor of shape, also when some are held.
    void SetOverrideCursor(Qt::CursorShape shape);
    // Pops one cursor that this guard pushed; nothing when it holds none,
    // whatever other code pushed.
    void UnsetOverrideCursor();

private:
    int32_t m_nCount = 0;  // cursors pushed and not yet popped
};
