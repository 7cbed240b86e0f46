#include "server_options.h"

#include "program_command_line.h"

namespace tavrix::server {

namespace {

constexpr int kHighestPort = 65535;

// The port in text, when it is a whole number from 1 to 65535.
std::optional<std::int32_t> PortFrom(const QString& text) {
    bool number = false;
    const int port = text.toInt(&number, 10);
    if (!number || port < 1 || port > kHighestPort) {
        return std::nullopt;
    }
    return port;
}

}  // namespace

std::variant<ServerOptions, int> ParseServerOptions(int argc, char** argv) {
    ProgramCommandLine commandLine(
        "TavrixServer", "Serves this desktop to one TavrixMobile or browser client at a time.");
    QCommandLineParser& parser = commandLine.Parser();
    const QCommandLineOption port("port",
                                  "Listen on port N (1 to 65535) this run; the settings file keeps "
                                  "its own port.",
                                  "N");
    const QCommandLineOption headless(
        "headless",
        "Show no window, even where a display exists; the status goes to standard "
        "error.");
    const QCommandLineOption setPassword(
        "set-password",
        "Read a new password from standard input (one line; asked for without echo on a "
        "terminal), store it in the settings file, keeping every other setting, and exit.");
    const QCommandLineOption pair(
        "pair",
        "Make a pairing code, good for one phone for 5 minutes, show the address that carries it "
        "as a QR code to scan, and exit. The running server takes the code.");
    const QCommandLineOption listDevices("list-devices", "List the paired devices, and exit.");
    const QCommandLineOption forget(
        "forget",
        "Forget the paired device of this name or id, so that it can no longer sign in, "
        "and exit.",
        "DEVICE");
    const QCommandLineOption certificate(
        "certificate",
        "Answer TLS with the certificate (and the chain after it) in the PEM file FILE, over "
        "what tls-files beside the settings says; needs --key.",
        "FILE");
    const QCommandLineOption key("key", "The private key of --certificate, a PEM file.", "FILE");
    const QCommandLineOption plainWeb(
        "plain-web",
        "Serve the page over plain HTTP as well, for a TLS proxy in front on this machine, "
        "instead of sending browsers on to https:// (the line yes in plain-web beside the "
        "settings does the same).");
    parser.addOption(port);
    parser.addOption(headless);
    parser.addOption(setPassword);
    parser.addOption(pair);
    parser.addOption(listDevices);
    parser.addOption(forget);
    parser.addOption(certificate);
    parser.addOption(key);
    parser.addOption(plainWeb);
    if (const std::optional<int> status = commandLine.Parse(argc, argv)) {
        return *status;
    }
    ServerOptions options;
    if (parser.isSet(port)) {
        options.port = PortFrom(parser.value(port));
        if (!options.port) {
            return commandLine.Refuse("--port takes a number from 1 to 65535, not '" +
                                      parser.value(port).toStdString() + "'.");
        }
    }
    if (parser.isSet(certificate) != parser.isSet(key)) {
        return commandLine.Refuse("--certificate and --key go together: give both, or neither.");
    }
    if (parser.isSet(certificate)) {
        // Taken from where the program was started, whatever its settings folder.
        options.certificateFiles =
            CertificateFiles{std::filesystem::absolute(parser.value(certificate).toStdString()),
                             std::filesystem::absolute(parser.value(key).toStdString())};
    }
    options.plainWeb = parser.isSet(plainWeb);
    options.headless = parser.isSet(headless);
    options.setPassword = parser.isSet(setPassword);
    options.pair = parser.isSet(pair);
    options.listDevices = parser.isSet(listDevices);
    options.forget = parser.value(forget).toStdString();
    if (parser.isSet(forget) && options.forget.empty()) {
        return commandLine.Refuse("--forget takes the name or id of a paired device.");
    }
    options.qtPlatform = commandLine.QtOption("platform").toStdString();
    options.xDisplay = commandLine.QtOption("display").toStdString();
    options.settingsFolder = ChosenSettingsFolder(commandLine);
    return options;
}

RunOnlySettings::RunOnlySettings(const ServerOptions& options, ServerSettings& loaded)
    : port_(options.port), filePort_(loaded.port) {
    if (port_) {
        loaded.port = *port_;
    }
}

ServerSettings RunOnlySettings::ToSave(const ServerSettings& inForce) const {
    ServerSettings saved = inForce;
    // A port applied in the window during the run is the user's new setting, and is kept.
    if (port_ && saved.port == *port_) {
        saved.port = filePort_;
    }
    return saved;
}

}  // namespace tavrix::server
