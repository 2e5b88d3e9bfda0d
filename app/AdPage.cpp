#include "AdPage.h"

#include "Trace.h"
#include "UserActionGate.h"

#include <QTimer>
#include <QWebEngineHistory>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineView>

namespace {

// A window asked for without an address (or with about:blank) gets one from its opener's
// script a moment later.
bool hasAddress(const QUrl& url)
{
    return !url.isEmpty() && url.scheme().compare(QLatin1String("about"), Qt::CaseInsensitive) != 0;
}

// Stands in, for a moment, for a window that a click opened empty: the first address the
// click's script sends it to is handed over as the click's. It goes away then, when the script
// closes it, or after UserActionGate::openFor with no address.
class EmptyWindowCatcher : public QWebEnginePage
{
public:
    explicit EmptyWindowCatcher(AdPage* panel)
        : QWebEnginePage(panel->profile(), panel), panel(panel)
    {
        QTimer::singleShot(UserActionGate::openFor, this, [this] {
            trace(QStringLiteral("advertisement window opened empty and never given an address"));
            deleteLater();
        });
        connect(this, &QWebEnginePage::windowCloseRequested, this, &QObject::deleteLater);
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        if (isMainFrame && hasAddress(url) && !handed) {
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

AdPage::AdPage(QObject* parent)
    : QWebEnginePage(parent),
      userAction(new UserActionGate([this] { return QWebEngineView::forPage(this); }, this))
{
    connect(this, &QWebEnginePage::newWindowRequested, this, &AdPage::onNewWindowRequested);
}

AdPage::HistoryMark AdPage::historyMark() const
{
    const QWebEngineHistory* entries = history();
    const QWebEngineHistoryItem current = entries->currentItem();
    return {entries->count(), entries->currentItemIndex(), current.url(), current.lastVisited()};
}

// A server redirect of the window's own load comes as a redirect before that load commits;
// a meta refresh or a script's redirect comes as one too, but only from a committed page.
bool AdPage::isOwnLoadRedirect(NavigationType type) const
{
    return type == NavigationTypeRedirect && ownLoadStart && *ownLoadStart == historyMark();
}

bool AdPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    // Both a click and a script's location change come as a link; only the user's own action
    // tells them apart.
    if (type == NavigationTypeLinkClicked) {
        if (userAction->pass())
            emit linkClicked(url);
        else
            refuse(QStringLiteral("navigation without a user action"), url);
        return false;
    }
    // Frames inside the advertisement load as they like; they cannot leave the panel's page.
    if (!isMainFrame)
        return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    // Only the window loads the panel's page (script navigations are never typed).
    if (type == NavigationTypeTyped) {
        ownLoadStart = historyMark();
        return true;
    }
    if (isOwnLoadRedirect(type))
        return true;
    refuse(QStringLiteral("navigation away from the panel's page"), url);
    return false;
}

QWebEnginePage* AdPage::createWindow(WebWindowType)
{
    return nullptr;
}

void AdPage::onNewWindowRequested(QWebEngineNewWindowRequest& request)
{
    const QUrl url = request.requestedUrl();
    // Chromium's own flag says a user gesture is still active (for several seconds, on any
    // part of the page); the gate narrows it to a fresh action on the panel, once.
    if (!request.isUserInitiated() || !userAction->pass()) {
        refuse(QStringLiteral("new window without a user action"), url);
        return;
    }
    if (hasAddress(url))
        emit linkClicked(url);
    else
        request.openIn(new EmptyWindowCatcher(this));
}

void AdPage::refuse(const QString& what, const QUrl& url)
{
    trace(QStringLiteral("advertisement %1 refused: %2").arg(what, url.toString()));
}
