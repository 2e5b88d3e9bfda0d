#include "ModalAnswer.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QTimer>

void answerNextModal(std::function<void(QWidget*)> answer, int timeoutMs)
{
    auto* poll = new QTimer(qApp);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, clock, answer, timeoutMs] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) {
            poll->stop();
            poll->deleteLater();
            answer(modal);
        } else if (clock->elapsed() > timeoutMs) {
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start(5);
}

std::shared_ptr<SeenBox> pressOnNextBox(QMessageBox::StandardButton button)
{
    auto seen = std::make_shared<SeenBox>();
    answerNextModal([seen, button](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box)
            return;
        seen->shown = true;
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->buttons = box->standardButtons();
        if (QAbstractButton* preferred = box->defaultButton())
            seen->defaultButton = box->standardButton(preferred);
        if (QAbstractButton* target = box->button(button))
            target->click();
        else
            box->reject();
    });
    return seen;
}

std::shared_ptr<SeenDialog> chooseInNextFileDialog(const QString& path)
{
    auto seen = std::make_shared<SeenDialog>();
    answerNextModal([seen, path](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog)
            return;
        seen->shown = true;
        seen->caption = dialog->windowTitle();
        seen->directory = dialog->directory().absolutePath();
        seen->nameFilters = dialog->nameFilters();
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    return seen;
}
