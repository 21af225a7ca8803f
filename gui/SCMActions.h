// The action table of the desktop windows. Every user command (a menu
// entry, a toolbar button, a key) is a Qt action kept in one CSCMActions
// per window, organised in twelve groups, one per window or view. A window
// creates the table with itself as parent, builds the group it needs with
// InitializeActionGroup, passing itself as the receiver whose slots the
// actions trigger, and fills its menus from the members. The analyzer's
// main window builds group 8 (SCMAnalyzerGroup); the groups of the client
// programs are refused in this build.
//
// Ownership: every action a group builds has the table's parent as its Qt
// parent and lives as long as that window; the table never deletes one.
// The images (SCMResources.h) must be loaded before a group is built.
#pragma once

#include <QObject>

class QAction;
class QIcon;
class QString;

// A command that stands both in a menu and on a toolbar: two QActions with
// one text, enabled state and tips, and their own icons. Only the menu
// action carries the shortcut. activated() relays a trigger of either.
class CSCMAction : public QObject
{
    Q_OBJECT

public:
    CSCMAction(const QIcon& menuIcon, const QIcon& toolbarIcon, const QString& text, QObject* parent);
    // Without a toolbar action.
    CSCMAction(const QIcon& menuIcon, const QString& text, QObject* parent);
    ~CSCMAction() override;

    // Each applies to the menu action and then to the toolbar action, when
    // there is one.
    void setEnabled(bool enabled);
    void setText(const QString& text);
    void setToolTip(const QString& tip);
    void setStatusTip(const QString& tip);
    void setIcon(const QIcon& menuIcon, const QIcon& toolbarIcon);

    QAction* m_pactionMenu = nullptr;     // in menus; carries the shortcut
    QAction* m_pactionToolbar = nullptr;  // on toolbars; null with one icon

signals:
    void activated();

private:
    // Calls apply with the menu action and then the toolbar action, when
    // there is one.
    template <class Apply>
    void ForEachPlace(Apply apply);
};

class CSCMActions : public QObject
{
    Q_OBJECT

public:
    enum SCMActionGroup : int {
        MainWindowGroup = 0,
        ScciRepoBrowserWindowGroup = 1,
        UserOrSecurityGroup = 2,
        HistoryGroup = 3,
        HistoryHeaderGroup = 4,
        ChangelistsGroup = 5,
        RepositoryPropertiesGroup = 6,
        ListViewHeaderGroup = 7,
        SCMAnalyzerGroup = 8,
        StarTeam2QSCMGroup = 9,
        BranchDiffGroup = 10,
        AddFilesGroup = 11,
    };

    explicit CSCMActions(QObject* parent);
    ~CSCMActions() override;

    // Builds group with its actions' triggers connected to receiver's slots
    // (none when receiver is null). True when this call built the group;
    // false for a value outside 0 to 11, a group built before (nothing is
    // changed or connected again), and the client groups this build does
    // not have.
    bool InitializeActionGroup(SCMActionGroup group, QObject* receiver);
    // Group 8: Open Database (Ctrl+O), Exit, Contents (F1), About, Help
    // Settings, triggering slotactionOpenDatabase() ... slotactionHelpSettings().
    bool InitializeSCMAnalyzerGroup(QObject* receiver);

    // Group 8's actions; m_pactionExit, m_pactionHelpContents and
    // m_pactionHelpAbout are shared with the client groups.
    QAction* m_pactionOpenDatabase = nullptr;
    QAction* m_pactionExit = nullptr;
    QAction* m_pactionHelpContents = nullptr;
    QAction* m_pactionHelpAbout = nullptr;
    QAction* m_pactionHelpSettings = nullptr;

    QObject* m_pParent;  // parent of every action built
};
