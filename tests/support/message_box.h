// Answers the message box that code under test is about to show (modally, in its own loop).
#pragma once

#include <QMessageBox>
#include <memory>
#include <string>

namespace tavrix::test {

class MessageBoxAnswer {
public:
    // From now on, the first message box that appears is answered with `button`.
    explicit MessageBoxAnswer(QMessageBox::StandardButton button);
    ~MessageBoxAnswer();

    bool Answered() const;
    std::string Title() const;
    std::string Text() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tavrix::test
