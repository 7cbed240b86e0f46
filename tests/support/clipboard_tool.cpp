#include "clipboard_tool.h"

#include <QProcess>
#include <QStringList>

#include "event_loop.h"

namespace tavrix::test {

namespace {

constexpr int kToolTimeoutMs = 30000;

QStringList ToArguments(const std::vector<std::string>& arguments) {
    QStringList list;
    for (const std::string& argument : arguments) {
        list << QString::fromStdString(argument);
    }
    return list;
}

// Waits for the program's end with the event loop turning; true when it ended with status 0.
bool AwaitSuccess(QProcess& process) {
    const bool ended =
        RunEventsUntil([&] { return process.state() == QProcess::NotRunning; }, kToolTimeoutMs);
    if (!ended) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}  // namespace

bool CopyWith(const std::string& program, const std::vector<std::string>& arguments,
              const std::string& text) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QString::fromStdString(program), ToArguments(arguments));
    if (!process.waitForStarted()) {
        return false;
    }
    process.write(text.data(), static_cast<qint64>(text.size()));
    process.closeWriteChannel();
    return AwaitSuccess(process);
}

std::optional<std::string> PasteWith(const std::string& program,
                                     const std::vector<std::string>& arguments) {
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QString::fromStdString(program), ToArguments(arguments));
    if (!process.waitForStarted()) {
        return std::nullopt;
    }
    process.closeWriteChannel();
    if (!AwaitSuccess(process)) {
        return std::nullopt;
    }
    return process.readAllStandardOutput().toStdString();
}

}  // namespace tavrix::test
