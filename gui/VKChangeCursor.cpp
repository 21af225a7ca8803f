/*
 * Counts each push on Qt's override cursor stack and uncounts each pop, so the destructor's loop
 * ends exactly when this guard's own cursors are gone.
 */
#include "VKChangeCursor.h"

#include <QApplication>
#include <QCursor>

CVKChangeCursor::CVKChangeCursor(Qt::CursorShape shape)
{
    SetOverrideCursor(shape);
}

CVKChangeCursor::~CVKChangeCursor()
{
    while (m_nCount > 0)
        UnsetOverrideCursor();
}

void CVKChangeCursor::SetOverrideCursor(Qt::CursorShape shape)
{
    ++m_nCount;
    QApplication::setOverrideCursor(QCursor(shape));
}

void CVKChangeCursor::UnsetOverrideCursor()
{
    if (m_nCount <= 0)
        return;
    QApplication::restoreOverrideCursor();
    --m_nCount;
}
