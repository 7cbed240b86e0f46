// What both programs' command lines share: --help, --version, --settings-folder, the refusal of
// anything unknown, and Qt's own options (-platform, -display, ...), which are let through for
// the Qt application to take. Parsed before any Qt application exists, so that none of it needs
// a display.
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <string>

namespace tavrix {

class ProgramCommandLine {
public:
    // program names the program in its usage, its version and its refusals; description opens
    // its help.
    ProgramCommandLine(std::string program, const QString& description);

    // For the program's own options, added before Parse.
    QCommandLineParser& Parser() { return parser_; }

    // Parses argv. Answers --help and --version on standard output, and refuses an unknown
    // option, a stray argument or a settings folder that cannot be made on standard error with
    // the usage: then the exit status is returned and the program does nothing else. Empty when
    // the program runs; a folder named by --settings-folder then exists, made for its owner only
    // when it was missing.
    std::optional<int> Parse(int argc, char** argv);

    // Refuses the command line on standard error for the reason given, with the usage; returns
    // the exit status.
    int Refuse(const std::string& reason) const;

    // The value of one of Qt's own options (for example "platform" or "display"); empty when not
    // given.
    QString QtOption(const QString& name) const;

    // The folder named by --settings-folder, made absolute; empty when not given.
    std::filesystem::path SettingsFolderOption() const;

private:
    std::string HelpText() const;

    std::string program_;
    QCommandLineParser parser_;
    QCommandLineOption help_;
    QCommandLineOption version_;
    QCommandLineOption settingsFolder_;
};

// The folder a program keeps its settings in: the one --settings-folder named (made by Parse),
// else the one the program's place calls for (platform::SettingsFolder), created for its owner
// only when missing.
std::filesystem::path ChosenSettingsFolder(const ProgramCommandLine& commandLine);

}  // namespace tavrix
