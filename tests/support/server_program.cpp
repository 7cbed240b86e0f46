#include "server_program.h"

#include <QProcessEnvironment>

#include "process_memory.h"

namespace tavrix::test {

namespace {

constexpr int kWaitMs = 20000;

}  // namespace

ServerProgram::ServerProgram(const std::filesystem::path& folder)
    : program_(folder / "TavrixServer") {
    std::filesystem::copy_file(TAVRIX_SERVER_PROGRAM, program_);
}

ServerProgram::~ServerProgram() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(kWaitMs);
    }
}

bool ServerProgram::Start(const std::string& displayName) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", QString::fromStdString(displayName));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(QString::fromStdString(program_.string()), {});
    return process_.waitForStarted(kWaitMs);
}

bool ServerProgram::Terminate() {
    process_.terminate();
    const bool ended = process_.waitForFinished(kWaitMs);
    return ended && process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
}

long ServerProgram::ResidentKiB() const {
    return Running() ? test::ResidentKiB(static_cast<pid_t>(process_.processId())) : -1;
}

std::string ServerProgram::Log() {
    process_.waitForReadyRead(0);
    log_ += process_.readAll().toStdString();
    return log_;
}

}  // namespace tavrix::test
