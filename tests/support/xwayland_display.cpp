#include "xwayland_display.h"

#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>

#include <chrono>

namespace tavrix::test {

namespace {

constexpr int kStartTimeoutMs = 20000;
constexpr int kEndTimeoutMs = 20000;

}  // namespace

bool XwaylandDisplay::Installed() {
    return !QStandardPaths::findExecutable("Xwayland").isEmpty();
}

XwaylandDisplay::XwaylandDisplay(const SwaySession& session, bool rootless) {
    if (!session.Started()) {
        return;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("WAYLAND_DISPLAY", QString::fromStdString(session.Socket()));
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(session.Folder().string()));
    process_.setProcessEnvironment(environment);
    // Xwayland writes its display number, then a newline, to the descriptor given with
    // -displayfd once it accepts clients.
    QStringList arguments = {"-displayfd", "1", "-nolisten", "tcp", "-noreset"};
    if (rootless) {
        arguments.prepend("-rootless");
    }
    process_.start("Xwayland", arguments);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    QByteArray number;
    while (!number.contains('\n') && std::chrono::steady_clock::now() < deadline &&
           process_.state() != QProcess::NotRunning) {
        process_.waitForReadyRead(100);
        number += process_.readAllStandardOutput();
    }
    if (number.endsWith('\n')) {
        name_ = ":" + number.trimmed().toStdString();
    }
}

XwaylandDisplay::~XwaylandDisplay() {
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(kEndTimeoutMs)) {
            process_.kill();
            process_.waitForFinished(kEndTimeoutMs);
        }
    }
}

std::string XwaylandDisplay::Log() {
    return process_.readAllStandardError().toStdString();
}

}  // namespace tavrix::test
