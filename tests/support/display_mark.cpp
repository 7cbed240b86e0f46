#include "display_mark.h"

#include <QProcess>
#include <QStringList>

#include <random>
#include <utility>

namespace tavrix::test {

namespace {

constexpr int kToolTimeoutMs = 20000;
constexpr const char* kProperty = "TAVRIX_TEST_MARK";

// xprop in a process of its own: a server that ends under the request ends only the tool, where
// Xlib would end the test.
bool RunXprop(const std::string& displayName, const QStringList& arguments, QByteArray* output) {
    QProcess xprop;
    xprop.start("xprop",
                QStringList{"-display", QString::fromStdString(displayName), "-root"} + arguments);
    const bool ran = xprop.waitForFinished(kToolTimeoutMs) &&
                     xprop.exitStatus() == QProcess::NormalExit && xprop.exitCode() == 0;
    if (output != nullptr) {
        *output = xprop.readAllStandardOutput();
    }
    return ran;
}

std::string RandomToken() {
    std::random_device source;
    std::uniform_int_distribution<unsigned> digit(0, 15);
    std::string token;
    for (int i = 0; i < 32; ++i) {
        token += "0123456789abcdef"[digit(source)];
    }
    return token;
}

}  // namespace

DisplayMark::DisplayMark(std::string displayName)
    : displayName_(std::move(displayName)), token_(RandomToken()) {
    placed_ = RunXprop(displayName_,
                       {"-f", kProperty, "8s", "-set", kProperty, QString::fromStdString(token_)},
                       nullptr) &&
              StillThere();
}

bool DisplayMark::StillThere() const {
    QByteArray shown;
    return RunXprop(displayName_, {kProperty}, &shown) &&
           shown.contains(QByteArray::fromStdString(token_));
}

}  // namespace tavrix::test
