#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

// Modal boxes and dialogs run a nested event loop; these helpers answer the next one that
// appears from a timer inside that loop, so a test can click a button that opens one. The
// answer is withdrawn when the returned record is dropped, so an unused one cannot answer a
// box of a later test.

struct PendingAnswer
{
    QPointer<QTimer> poll;
    ~PendingAnswer()
    {
        if (poll)
            poll->deleteLater();
    }
};

struct SeenBox : PendingAnswer
{
    bool shown = false;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

struct SeenDialog : PendingAnswer
{
    bool shown = false;
    QString caption;
    QString directory;
    QStringList nameFilters;
};

// Offers each modal widget that shows to `answer` until it takes one (returns true); gives
// up after `timeoutMs`.
QPointer<QTimer> answerNextModal(std::function<bool(QWidget*)> answer, int timeoutMs = 20000);

// Records the next message box and presses `button` on it.
std::shared_ptr<SeenBox> pressOnNextBox(QMessageBox::StandardButton button = QMessageBox::Ok);

// Chooses `path` in the next file dialog, or cancels it when `path` is empty, and records
// the dialog's caption, folder and name filters.
std::shared_ptr<SeenDialog> chooseInNextFileDialog(const QString& path);
