/*
 * Keeps the two QActions of a command in step and funnels requests for a group of actions into one
 * builder. A trigger of either QAction is relayed as activated(), so a receiver connects once
 * whichever place the user clicked. Text, tips and enabled state pass through one loop that skips
 * a missing toolbar action, while icons are set apart. The group functions hand BuildGroup a group
 * value and the receiver, and return its result.
 */
#include "SCMActions.h"

#include <QAction>
#include <QIcon>

CSCMAction::CSCMAction(const QIcon& menuIcon, const QIcon& toolbarIcon, const QString& text, QObject* parent)
    : QObject(parent)
{
    // As children of this object, both QActions are deleted with it.
    m_pactionMenu = new QAction(menuIcon, text, this);
    m_pactionToolbar = new QAction(toolbarIcon, text, this);
    connect(m_pactionMenu, &QAction::triggered, this, &CSCMAction::activated);
    connect(m_pactionToolbar, &QAction::triggered, this, &CSCMAction::activated);
}

CSCMAction::CSCMAction(const QIcon& menuIcon, const QString& text, QObject* parent) : QObject(parent)
{
    // The toolbar pointer keeps its null initializer, by which the later null tests recognise a
    // one-icon command.
    m_pactionMenu = new QAction(menuIcon, text, this);
    connect(m_pactionMenu, &QAction::triggered, this, &CSCMAction::activated);
}

CSCMAction::~CSCMAction() = default;

template <class Apply>
void CSCMAction::ForEachPlace(Apply apply)
{
    for (QAction* action : {m_pactionMenu, m_pactionToolbar})
        if (action != nullptr)
            apply(action);
}

void CSCMAction::setEnabled(bool enabled)
{
    ForEachPlace([enabled](QAction* action) { action->setEnabled(enabled); });
}

void CSCMAction::setText(const QString& text)
{
    ForEachPlace([&text](QAction* action) { action->setText(text); });
}

void CSCMAction::setToolTip(const QString& tip)
{
    ForEachPlace([&tip](QAction* action) { action->setToolTip(tip); });
}

void CSCMAction::setStatusTip(const QString& tip)
{
    ForEachPlace([&tip](QAction* action) { action->setStatusTip(tip); });
}

void CSCMAction::setIcon(const QIcon& menuIcon, const QIcon& toolbarIcon)
{
    // The two places take different icons, so ForEachPlace, which makes the same call on both,
    // does not fit here.
    if (m_pactionMenu != nullptr)
        m_pactionMenu->setIcon(menuIcon);
    if (m_pactionToolbar != nullptr)
        m_pactionToolbar->setIcon(toolbarIcon);
}

CSCMActions::CSCMActions(QObject* parent) : QObject(parent), m_pParent(parent) {}

CSCMActions::~CSCMActions() = default;

bool CSCMActions::InitializeActionGroup(SCMActionGroup group, QObject* receiver)
{
    // The cast to unsigned lets one comparison reject both ends: -1 becomes 4294967295 and 12
    // stays 12, both above AddFilesGroup, which is 11 and must remain the highest value for this
    // test to hold.
    if (static_cast<unsigned int>(group) > AddFilesGroup)
        return false;
    return BuildGroup(group, receiver);
}

bool CSCMActions::InitializeMainWindowGroup(QObject* receiver)
{
    // A fixed enumerator is in range by construction, so the named builders skip the range test
    // above.
    return BuildGroup(MainWindowGroup, receiver);
}

bool CSCMActions::InitializeScciRepoBrowserWindowGroup(QObject* receiver)
{
    return BuildGroup(ScciRepoBrowserWindowGroup, receiver);
}

bool CSCMActions::InitializeUserOrSecurityGroup(QObject* receiver)
{
    return BuildGroup(UserOrSecurityGroup, receiver);
}

bool CSCMActions::InitializeHistoryGroup(QObject* receiver)
{
    return BuildGroup(HistoryGroup, receiver);
}

bool CSCMActions::InitializeHistoryHeaderGroup(QObject* receiver)
{
    return BuildGroup(HistoryHeaderGroup, receiver);
}

bool CSCMActions::InitializeChangelistsGroup(QObject* receiver)
{
    return BuildGroup(ChangelistsGroup, receiver);
}

bool CSCMActions::InitializeRepositoryPropertiesGroup(QObject* receiver)
{
    return BuildGroup(RepositoryPropertiesGroup, receiver);
}

bool CSCMActions::InitializeListViewHeaderGroup(QObject* receiver)
{
    return BuildGroup(ListViewHeaderGroup, receiver);
}

bool CSCMActions::InitializeSCMAnalyzerGroup(QObject* receiver)
{
    return BuildGroup(SCMAnalyzerGroup, receiver);
}

bool CSCMActions::InitializeStarTeam2QSCMGroup(QObject* receiver)
{
    return BuildGroup(StarTeam2QSCMGroup, receiver);
}

bool CSCMActions::InitializeBranchDiffGroup(QObject* receiver)
{
    return BuildGroup(BranchDiffGroup, receiver);
}

bool CSCMActions::InitializeAddFilesGroup(QObject* receiver)
{
    return BuildGroup(AddFilesGroup, receiver);
}
