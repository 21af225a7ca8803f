// scmhelpbrowser ADDRESS: shows the help page of a "file:" address in a
// window of its own until the window is closed (see SCMHelpBrowser.h).
#include "SCMHelpBrowser.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: scmhelpbrowser file://FOLDER/PAGE[?topic=ANCHOR]\n");
        return 2;
    }
    CSCMHelpBrowser browser;
    browser.OpenAddress(arguments.at(1));
    browser.show();
    return application.exec();
}
