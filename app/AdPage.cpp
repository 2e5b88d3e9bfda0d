#include "AdPage.h"

namespace {

// Stands in for the new window a link asks for: its first navigation is the link's address,
// which goes to the panel's page as a click; then it goes away.
class NewWindowCatcher : public QWebEnginePage
{
public:
    explicit NewWindowCatcher(AdPage* panel) : QWebEnginePage(panel), panel(panel) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
    {
        if (!handed) {
            handed = true;
            emit panel->linkClicked(url);
            deleteLater();
        }
        return false;
    }

private:
    AdPage* panel;
    bool handed = false;
};

} // namespace

AdPage::AdPage(QObject* parent) : QWebEnginePage(parent) {}

bool AdPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    if (type == NavigationTypeLinkClicked) {
        emit linkClicked(url);
        return false;
    }
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

QWebEnginePage* AdPage::createWindow(WebWindowType)
{
    return new NewWindowCatcher(this);
}
