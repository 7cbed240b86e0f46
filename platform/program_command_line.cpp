#include "program_command_line.h"

#include <QCoreApplication>

#include <array>
#include <cstdio>

#include "program_folder.h"
#include "settings_folder.h"

namespace tavrix {

namespace {

struct QtOptionName {
    const char* name;
    bool takesValue;
};

// The options QGuiApplication and QApplication take themselves. They are declared, hidden from
// the help, so that the parser lets them through; they stay in argv for the Qt application.
constexpr std::array<QtOptionName, 15> kQtOptions = {{
    {"platform", true},
    {"platformpluginpath", true},
    {"platformtheme", true},
    {"plugin", true},
    {"display", true},
    {"geometry", true},
    {"qwindowgeometry", true},
    {"qwindowicon", true},
    {"qwindowtitle", true},
    {"session", true},
    {"style", true},
    {"stylesheet", true},
    {"qmljsdebugger", true},
    {"reverse", false},
    {"widgetcount", false},
}};

void Write(std::FILE* stream, const std::string& text) {
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

}  // namespace

ProgramCommandLine::ProgramCommandLine(std::string program, const QString& description)
    : program_(std::move(program)),
      help_({"h", "help"}, "Show this help and exit."),
      version_({"v", "version"}, "Show the program's name and version and exit."),
      settingsFolder_("settings-folder",
                      "Keep the settings in DIR (created when missing) instead of the usual "
                      "folder.",
                      "DIR") {
    // Qt's own options start with one dash, so single-dash words are options of their own.
    parser_.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser_.setApplicationDescription(description);
    parser_.addOption(help_);
    parser_.addOption(version_);
    parser_.addOption(settingsFolder_);
    for (const QtOptionName& qt : kQtOptions) {
        QCommandLineOption option(QString::fromLatin1(qt.name), QString(),
                                  qt.takesValue ? QStringLiteral("value") : QString());
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser_.addOption(option);
    }
}

std::optional<int> ProgramCommandLine::Parse(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    if (!parser_.parse(arguments)) {
        return Refuse(parser_.errorText().toStdString());
    }
    if (parser_.isSet(help_)) {
        Write(stdout, HelpText());
        return 0;
    }
    if (parser_.isSet(version_)) {
        Write(stdout, program_ + " " + TAVRIX_VERSION + "\n");
        return 0;
    }
    if (const QStringList stray = parser_.positionalArguments(); !stray.isEmpty()) {
        return Refuse("Unexpected argument '" + stray.first().toStdString() + "'.");
    }
    if (parser_.isSet(settingsFolder_) && parser_.value(settingsFolder_).isEmpty()) {
        return Refuse("--settings-folder needs the name of a folder.");
    }
    // A folder that cannot be made would lose every setting of the run without a word.
    if (const std::filesystem::path named = SettingsFolderOption();
        !named.empty() && !platform::MakeSettingsFolder(named)) {
        return Refuse("Cannot make the settings folder " + named.string() +
                      ": name a folder this user may create or write.");
    }
    return std::nullopt;
}

int ProgramCommandLine::Refuse(const std::string& reason) const {
    Write(stderr, program_ + ": " + reason + "\n\n" + HelpText());
    return 2;
}

QString ProgramCommandLine::QtOption(const QString& name) const {
    return parser_.value(name);
}

std::filesystem::path ProgramCommandLine::SettingsFolderOption() const {
    if (!parser_.isSet(settingsFolder_)) {
        return {};
    }
    return std::filesystem::absolute(parser_.value(settingsFolder_).toStdString());
}

std::string ProgramCommandLine::HelpText() const {
    // The usage line names the program as the Qt application's first argument does; one that
    // lives only while the text is made needs no display.
    std::string name = program_;
    int argc = 1;
    char* argv[] = {name.data(), nullptr};
    std::optional<QCoreApplication> application;
    if (QCoreApplication::instance() == nullptr) {
        application.emplace(argc, argv);
    }
    return parser_.helpText().toStdString() +
           "\nQt's own options, such as -platform NAME and -display NAME, are taken too.\n";
}

std::filesystem::path ChosenSettingsFolder(const ProgramCommandLine& commandLine) {
    if (std::filesystem::path named = commandLine.SettingsFolderOption(); !named.empty()) {
        return named;
    }
    return platform::SettingsFolder(platform::ProgramFolder());
}

}  // namespace tavrix
