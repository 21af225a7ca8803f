#include "SCMActions.h"

#include "SCMResources.h"

#include <QAction>
#include <QIcon>
#include <QKeySequence>
#include <QPixmap>

CSCMAction::CSCMAction(const QIcon& menuIcon, const QIcon& toolbarIcon, const QString& text, QObject* parent)
    : QObject(parent)
{
    m_pactionMenu = new QAction(menuIcon, text, this);
    m_pactionToolbar = new QAction(toolbarIcon, text, this);
    connect(m_pactionMenu, &QAction::triggered, this, &CSCMAction::activated);
    connect(m_pactionToolbar, &QAction::triggered, this, &CSCMAction::activated);
}

CSCMAction::CSCMAction(const QIcon& menuIcon, const QString& text, QObject* parent) : QObject(parent)
{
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
    if (m_pactionMenu != nullptr)
        m_pactionMenu->setIcon(menuIcon);
    if (m_pactionToolbar != nullptr)
        m_pactionToolbar->setIcon(toolbarIcon);
}

CSCMActions::CSCMActions(QObject* parent) : QObject(parent), m_pParent(parent) {}

CSCMActions::~CSCMActions() = default;

bool CSCMActions::InitializeActionGroup(SCMActionGroup group, QObject* receiver)
{
    if (static_cast<unsigned int>(group) > AddFilesGroup)
        return false;
    switch (group) {
    case SCMAnalyzerGroup: return InitializeSCMAnalyzerGroup(receiver);
    default: return false;  // the client programs' groups are not in this build
    }
}

namespace {

// A plain action of the table: its icon (none when pixmap is null, as
// before the images are loaded), text, shortcut and status tip.
QAction* MakeAction(QObject* parent, const QPixmap* pixmap, const char* text, const QKeySequence& shortcut,
                    const char* statusTip)
{
    const QString label = QString::fromUtf8(text);
    QAction* action = pixmap != nullptr ? new QAction(QIcon(*pixmap), label, parent) : new QAction(label, parent);
    action->setShortcut(shortcut);
    action->setStatusTip(QString::fromUtf8(statusTip));
    return action;
}

}  // namespace

bool CSCMActions::InitializeSCMAnalyzerGroup(QObject* receiver)
{
    if (m_pactionOpenDatabase != nullptr)
        return false;
    m_pactionOpenDatabase = MakeAction(m_pParent, g_ppixmapSourceView, "&Open Database...",
                                       QKeySequence(QStringLiteral("Ctrl+O"), QKeySequence::PortableText), "Open Database");
    m_pactionExit = MakeAction(m_pParent, nullptr, "E&xit", QKeySequence(), "Quit the application");
    m_pactionHelpContents = MakeAction(m_pParent, g_ppixmapHelpContents, "&Contents...", QKeySequence(Qt::Key_F1),
                                       "View help contents");
    m_pactionHelpAbout = MakeAction(m_pParent, g_ppixmapAbout, "&About Drevanta SCM Analyze Utility", QKeySequence(),
                                    "About Drevanta SCM Analyze Utility");
    m_pactionHelpSettings = MakeAction(m_pParent, nullptr, "Help Settings...", QKeySequence(), "Help Settings");
    if (receiver == nullptr)
        return true;
    // A receiver without one of the slots leaves that action unconnected.
    connect(m_pactionOpenDatabase, SIGNAL(triggered()), receiver, SLOT(slotactionOpenDatabase()));
    connect(m_pactionExit, SIGNAL(triggered()), receiver, SLOT(slotactionExit()));
    connect(m_pactionHelpContents, SIGNAL(triggered()), receiver, SLOT(slotactionHelpContents()));
    connect(m_pactionHelpAbout, SIGNAL(triggered()), receiver, SLOT(slotactionHelpAbout()));
    connect(m_pactionHelpSettings, SIGNAL(triggered()), receiver, SLOT(slotactionHelpSettings()));
    return true;
}
