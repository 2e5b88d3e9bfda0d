/*
 * Answers the next modal widget from a 5 ms timer owned by the application, which keeps firing
 * inside the modal's nested event loop. The message-box and file-dialog helpers store what they
 * saw in a shared record that also holds the timer, so dropping the record deletes the timer.
 */
#include "ModalAnswer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QPushButton>

QPointer<QTimer> answerNextModal(std::function<bool(QWidget*)> answer, int timeoutMs)
{
    auto* poll = new QTimer(qApp);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    // The timer deletes itself when the answer takes a modal or the time runs out. That nulls the
    // returned QPointer, so a record's destructor skips it.
    QObject::connect(poll, &QTimer::timeout, poll, [poll, clock, answer, timeoutMs] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible() && answer(modal)) {
            poll->stop();
            poll->deleteLater();
        } else if (clock->elapsed() > timeoutMs) {
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start(5);
    return poll;
}

std::shared_ptr<SeenBox> pressOnNextBox(QMessageBox::StandardButton button)
{
    auto seen = std::make_shared<SeenBox>();
    // A weak pointer, because the record owns the timer that owns this lambda; once the record is
    // gone, the answer turns down every modal.
    std::weak_ptr<SeenBox> record = seen;
    seen->poll = answerNextModal([record, button](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        const auto seen = record.lock();
        if (!box || !seen)
            return false;
        seen->shown = true;
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->buttons = box->standardButtons();
        if (QAbstractButton* preferred = box->defaultButton())
            seen->defaultButton = box->standardButton(preferred);
        // When the box lacks that button it is rejected instead, so the nested loop still ends.
        if (QAbstractButton* target = box->button(button))
            target->click();
        else
            box->reject();
        return true;
    });
    return seen;
}

std::shared_ptr<SeenDialog> chooseInNextFileDialog(const QString& path)
{
    auto seen = std::make_shared<SeenDialog>();
    std::weak_ptr<SeenDialog> record = seen;
    seen->poll = answerNextModal([record, path](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        const auto seen = record.lock();
        if (!dialog || !seen)
            return false;
        seen->shown = true;
        seen->caption = dialog->windowTitle();
        seen->directory = dialog->directory().absolutePath();
        seen->nameFilters = dialog->nameFilters();
        if (path.isEmpty()) {
            dialog->reject();
            return true;
        }
        // Keeps a save dialog from opening its own overwrite confirmation when the chosen file
        // already exists.
        dialog->setOption(QFileDialog::DontConfirmOverwrite);
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept");
        return true;
    });
    return seen;
}
