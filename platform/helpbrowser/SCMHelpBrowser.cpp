/*
 * Turns a "file:" address into a local page with an anchor and lets QTextBrowser display it.
 * Navigation has two entrances, OpenAddress for the starting address and slotAnchorClicked for
 * links, and both end in setSource or a scroll. The content a page pulls in passes through
 * loadResource, which filters by kind of URL.
 */
#include "SCMHelpBrowser.h"

#include <QFileInfo>
#include <QUrl>
#include <QUrlQuery>

namespace {

// A link inside the help pages may name another local page; nothing else
// is ever loaded.
bool IsLocalPage(const QUrl& url)
{
    return url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile();
}

}  // namespace

CSCMHelpBrowser::CSCMHelpBrowser(QWidget* parent) : QTextBrowser(parent)
{
    setWindowTitle(QStringLiteral("Drevanta SCM Help"));
    setOpenExternalLinks(false);
    // Keeps QTextBrowser from following links itself; anchorClicked is still emitted, so
    // slotAnchorClicked alone decides.
    setOpenLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, &CSCMHelpBrowser::slotAnchorClicked);
    resize(820, 640);
}

CSCMHelpBrowser::~CSCMHelpBrowser() = default;

bool CSCMHelpBrowser::OpenAddress(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile()) {
        ShowNotice(QStringLiteral("Only help pages in local files can be shown: %1").arg(address));
        return false;
    }
    if (!QFileInfo(url.toLocalFile()).isReadable()) {
        ShowNotice(QStringLiteral("The help page cannot be read: %1").arg(url.toLocalFile()));
        return false;
    }
    // Rebuilding the URL from the path drops the query, and the topic becomes the fragment:
    // "a.htm?topic=intro" is opened as "a.htm#intro".
    QUrl page = QUrl::fromLocalFile(url.toLocalFile());
    const QString topic = QUrlQuery(url).queryItemValue(QStringLiteral("topic"), QUrl::FullyDecoded);
    if (!topic.isEmpty())
        page.setFragment(topic);
    setSource(page);
    return true;
}

QVariant CSCMHelpBrowser::loadResource(int type, const QUrl& name)
{
    if (!name.isLocalFile() && !name.isRelative())
        return QVariant();
    return QTextBrowser::loadResource(type, name);
}

void CSCMHelpBrowser::slotAnchorClicked(const QUrl& link)
{
    const QUrl target = source().resolved(link);
    // A link within the current page only scrolls, without loading the file again.
    if (target.isLocalFile() && target.toLocalFile() == source().toLocalFile())
        scrollToAnchor(target.fragment());
    else if (IsLocalPage(target))
        setSource(target);
}

void CSCMHelpBrowser::ShowNotice(const QString& text)
{
    setPlainText(text);
}
