#pragma once

#include <QWebEnginePage>

// The advertisement panel's page. Links never open inside the panel: every click, also one
// on a link that asks for a new window, is handed over through linkClicked and refused here.
class AdPage : public QWebEnginePage
{
    Q_OBJECT

public:
    explicit AdPage(QObject* parent = nullptr);

signals:
    void linkClicked(const QUrl& url);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
};
