#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>
#include <memory>

// Modal boxes and dialogs run a nested event loop; these helpers answer the next one that
// appears from a timer inside that loop, so a test can click a button that opens one.

struct SeenBox
{
    bool shown = false;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Calls `answer` with the next modal widget; gives up after `timeoutMs`.
void answerNextModal(std::function<void(QWidget*)> answer, int timeoutMs = 20000);

// Records the next message box and presses `button` on it.
std::shared_ptr<SeenBox> pressOnNextBox(QMessageBox::StandardButton button = QMessageBox::Ok);

// Chooses `path` in the next file dialog, or cancels it when `path` is empty. Records the
// dialog's caption, folder and name filters in `seen` when given.
struct SeenDialog
{
    bool shown = false;
    QString caption;
    QString directory;
    QStringList nameFilters;
};
std::shared_ptr<SeenDialog> chooseInNextFileDialog(const QString& path);
