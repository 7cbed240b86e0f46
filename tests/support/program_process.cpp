#include "program_process.h"

#include <QProcessEnvironment>

#include <signal.h>
#include <sys/prctl.h>

#include "process_memory.h"

namespace tavrix::test {

namespace {

constexpr int kWaitMs = 20000;

}  // namespace

ProgramProcess::ProgramProcess(const std::filesystem::path& builtProgram,
                               const std::filesystem::path& folder, std::string qtPlatform)
    : program_(folder / builtProgram.filename()),
      qtPlatform_(std::move(qtPlatform)),
      environment_(QProcessEnvironment::systemEnvironment()) {
    std::filesystem::copy_file(builtProgram, program_);
    environment_.remove("XDG_SESSION_TYPE");
}

ProgramProcess::~ProgramProcess() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(kWaitMs);
    }
}

bool ProgramProcess::Start(const std::string& displayName, const QStringList& arguments) {
    QProcessEnvironment environment = environment_;
    environment.remove("DISPLAY");
    if (!displayName.empty()) {
        environment.insert("DISPLAY", QString::fromStdString(displayName));
    }
    environment.remove("QT_QPA_PLATFORM");
    if (!qtPlatform_.empty()) {
        environment.insert("QT_QPA_PLATFORM", QString::fromStdString(qtPlatform_));
    }
    environment.remove("WAYLAND_DISPLAY");
    if (!waylandDisplay_.empty()) {
        environment.insert("WAYLAND_DISPLAY", QString::fromStdString(waylandDisplay_));
    }
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // A test killed by its timeout takes its programs along.
    process_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process_.start(QString::fromStdString(program_.string()), arguments);
    return process_.waitForStarted(kWaitMs);
}

bool ProgramProcess::Terminate() {
    return EndWith(SIGTERM);
}

bool ProgramProcess::EndWith(int signal) {
    if (!Running()) {
        return false;
    }
    kill(static_cast<pid_t>(process_.processId()), signal);
    const bool ended = process_.waitForFinished(kWaitMs);
    return ended && process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
}

int ProgramProcess::AwaitExit() {
    if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(kWaitMs)) {
        return -1;
    }
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

long ProgramProcess::ResidentKiB() const {
    return Running() ? test::ResidentKiB(static_cast<pid_t>(process_.processId())) : -1;
}

std::string ProgramProcess::Log() {
    process_.waitForReadyRead(0);
    log_ += process_.readAll().toStdString();
    return log_;
}

}  // namespace tavrix::test
