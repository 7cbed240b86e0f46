#include "message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>

namespace tavrix::test {

struct MessageBoxAnswer::State {
    QMessageBox::StandardButton button;
    bool answered = false;
    std::string title;
    std::string text;
    QTimer poll;
};

MessageBoxAnswer::MessageBoxAnswer(QMessageBox::StandardButton button)
    : state_(std::make_shared<State>()) {
    state_->button = button;
    // Polls, since the box runs its own event loop inside the code under test.
    State* state = state_.get();
    QObject::connect(&state_->poll, &QTimer::timeout, [state] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box == nullptr || !box->isVisible()) {
                continue;
            }
            state->title = box->windowTitle().toStdString();
            state->text = box->text().toStdString();
            state->answered = true;
            state->poll.stop();
            QAbstractButton* answer = box->button(state->button);
            if (answer != nullptr) {
                answer->click();
            } else {
                box->done(state->button);
            }
            return;
        }
    });
    state_->poll.start(10);
}

MessageBoxAnswer::~MessageBoxAnswer() = default;

bool MessageBoxAnswer::Answered() const {
    return state_->answered;
}

std::string MessageBoxAnswer::Title() const {
    return state_->title;
}

std::string MessageBoxAnswer::Text() const {
    return state_->text;
}

}  // namespace tavrix::test
