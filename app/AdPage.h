#pragma once

#include <QDateTime>
#include <QUrl>
#include <QWebEnginePage>

#include <optional>

class QWebEngineNewWindowRequest;
class UserActionGate;

// The advertisement panel's page. The page comes from the network, so it decides nothing:
// the panel shows the address the window gives it (with that load's server redirects) and
// nothing else. A link the user clicks, also one that asks for a new window, is handed over
// through linkClicked and does not open in the panel; only a real click or Enter on the
// panel's view hands an address over, one per action. Windows and navigations that a script,
// a timer or a meta refresh asks for are refused, each with a trace line.
class AdPage : public QWebEnginePage
{
    Q_OBJECT

public:
    explicit AdPage(QObject* parent = nullptr);

signals:
    void linkClicked(const QUrl& url);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    // No page for new windows: they are answered in onNewWindowRequested.
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    // Where the history stands. It moves when a navigation commits a document, so an
    // unchanged mark tells that the window's own load has not committed yet.
    struct HistoryMark
    {
        int count = 0;
        int index = -1;
        QUrl url;
        QDateTime visited;
        bool operator==(const HistoryMark&) const = default;
    };
    HistoryMark historyMark() const;
    bool isOwnLoadRedirect(NavigationType type) const;

    void onNewWindowRequested(QWebEngineNewWindowRequest& request);
    static void refuse(const QString& what, const QUrl& url);

    UserActionGate* userAction;
    // Taken when the window points the panel at an address.
    std::optional<HistoryMark> ownLoadStart;
};
