// CSCMHelpBrowser: the window of scmhelpbrowser, the stand-in web browser
// that shows the help pages on a machine without one. The desktop window
// starts it with one address, "file://" + help folder + "/wwhelp.htm?
// context=UserGuide&topic=" + topic; the browser shows that page scrolled
// to the anchor the topic names. It reads local files only: no scripts, no
// network, and links to anything but a local file are not followed.
#pragma once

#include <QTextBrowser>

class QUrl;

class CSCMHelpBrowser : public QTextBrowser
{
    Q_OBJECT

public:
    explicit CSCMHelpBrowser(QWidget* parent = nullptr);
    ~CSCMHelpBrowser() override;

    // Shows the local page of a "file:" address at the anchor named by its
    // "topic" query item (the top of the page without one). False, showing
    // a notice instead, for another kind of address or a file that cannot
    // be read.
    bool OpenAddress(const QString& address);

    // Local files only; every other resource is refused.
    QVariant loadResource(int type, const QUrl& name) override;

private slots:
    // Follows a link to a local file; any other link is ignored.
    void slotAnchorClicked(const QUrl& link);

private:
    void ShowNotice(const QString& text);
};
