// Watches the dialogs that code under test runs in its own modal loops: every message box is
// recorded and accepted, a showing view is noted, and whatever still shows at the deadline is
// ended, so that no test can hang in a modal loop.
#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "view_dialog.h"

namespace tavrix::client::test {

class ModalWatcher : public QObject {
public:
    explicit ModalWatcher(int deadlineMs = 30000) : deadline_(deadlineMs) {
        QObject::connect(&poll_, &QTimer::timeout, [this] { Poll(); });
        poll_.start(10);
        // A view may come and go between two polls; its showing is caught as it happens.
        QApplication::instance()->installEventFilter(this);
    }
    ~ModalWatcher() override { QApplication::instance()->removeEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && qobject_cast<ViewDialog*>(watched)) {
            viewSeen = true;
        }
        return false;
    }

    // Runs on every poll while no message box shows, e.g. to press a dialog's buttons. Actions
    // that start a modal loop must be queued (QTimer::singleShot), so that polling goes on.
    std::function<void()> onPoll;

    std::vector<std::string> texts;  // of the message boxes, in order
    bool viewSeen = false;           // a view dialog was shown
    bool deadlinePassed = false;

    static ViewDialog* ShowingView() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* view = qobject_cast<ViewDialog*>(widget); view && view->isVisible()) {
                return view;
            }
        }
        return nullptr;
    }

private:
    void Poll() {
        if (deadline_.hasExpired()) {
            deadlinePassed = true;
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible()) {
                    dialog->reject();
                }
            }
            return;
        }
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                texts.push_back(box->text().toStdString());
                box->accept();
                return;
            }
        }
        if (onPoll) {
            onPoll();
        }
    }

    QDeadlineTimer deadline_;
    QTimer poll_;
};

}  // namespace tavrix::client::test
