#include "program_run.h"

#include <QProcess>

namespace tavrix::test {

namespace {

constexpr int kWaitMs = 20000;

}  // namespace

FinishedRun RunToEnd(const std::filesystem::path& program, const QStringList& arguments,
                     const QProcessEnvironment& environment, const std::string& input) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QString::fromStdString(program.string()), arguments);
    FinishedRun run;
    if (!process.waitForStarted(kWaitMs)) {
        return run;
    }
    process.write(input.data(), static_cast<qint64>(input.size()));
    process.closeWriteChannel();
    if (!process.waitForFinished(kWaitMs)) {
        process.kill();
        process.waitForFinished(kWaitMs);
    } else {
        run.finished = process.exitStatus() == QProcess::NormalExit;
        run.exitCode = process.exitCode();
    }
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

QProcessEnvironment EnvironmentWithoutDisplay() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"}) {
        environment.remove(name);
    }
    return environment;
}

}  // namespace tavrix::test
