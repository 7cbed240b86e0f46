#include "connect_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "client_config.h"
#include "connect_fields.h"
#include "screen_viewport.h"
#include "view_dialog.h"
#include "view_state.h"

namespace tavrix::client {

namespace {

QLineEdit* AddField(QGridLayout* layout, int row, const QString& label, const QString& text,
                    const QString& name) {
    auto* edit = new QLineEdit(text);
    edit->setObjectName(name);
    layout->addWidget(new QLabel(label), row, 0);
    layout->addWidget(edit, row, 1);
    return edit;
}

QPushButton* AddButton(QGridLayout* layout, int row, const QString& text, const QString& name) {
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setAutoDefault(false);
    layout->addWidget(button, row, 1);
    return button;
}

}  // namespace

ConnectDialog::ConnectDialog(ClientConfig& config, ClientSession& session,
                             std::filesystem::path programFolder, QWidget* parent)
    : QDialog(parent),
      config_(config),
      connection_(session.connection),
      view_(session.view),
      notices_(session.notices),
      programFolder_(std::move(programFolder)) {
    setWindowTitle(QStringLiteral("Tavrix Mobile"));
    auto* layout = new QGridLayout(this);
    host_ = AddField(layout, 0, QStringLiteral("IP:"), QString::fromUtf8(config_.host),
                     QStringLiteral("host"));
    port_ = AddField(layout, 1, QStringLiteral("Port:"), QString::number(config_.port),
                     QStringLiteral("port"));
    password_ = AddField(layout, 2, QStringLiteral("Password:"),
                         QString::fromUtf8(config_.password), QStringLiteral("password"));
    password_->setEchoMode(QLineEdit::Password);
    connect_ = AddButton(layout, 3, QStringLiteral("&Connect"), QStringLiteral("connect"));
    // Return in any field presses Connect.
    connect_->setDefault(true);
    exit_ = AddButton(layout, 4, QStringLiteral("E&xit"), QStringLiteral("exit"));
    // How the last connection went: encrypted, with the certificate to compare with the one
    // the server shows, or not.
    security_ = new QLabel;
    security_->setObjectName(QStringLiteral("security"));
    security_->setWordWrap(true);
    security_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(security_, 5, 0, 1, 2);
    QObject::connect(connect_, &QPushButton::clicked, this, [this] { Connect(); });
    QObject::connect(exit_, &QPushButton::clicked, this, &QDialog::accept);
    if (ScreenIsHandheldSized()) {
        setWindowState(Qt::WindowMaximized);
    }
}

void ConnectDialog::ShowSecurity() {
    const ConnectionSecurity& security = connection_.Security();
    if (!security.reached) {
        security_->clear();
    } else if (security.encrypted) {
        security_->setText(QStringLiteral("Encrypted. Server certificate SHA-256: %1")
                               .arg(QString::fromStdString(security.fingerprint)));
    } else {
        security_->setText(QStringLiteral("Not encrypted: the server offers no TLS."));
    }
}

void ConnectDialog::Connect() {
    if (connection_.IsSocketOpen()) {
        return;
    }
    StoreConnectFields(host_->text().toStdString(), port_->text().toStdString(),
                       password_->text().toStdString(), config_);
    // Stored before they are checked, so an empty password is remembered as well.
    SaveClientConfig(programFolder_, config_);
    if (config_.password[0] == '\0') {
        notices_.NotifyUser("You must enter a password.");
        return;
    }
    view_.PrepareConnection(ViewportForScreen());
    connection_.ConnectToServer(config_.port, config_.host, FieldText(config_.password));
    if (connection_.IsSocketOpen()) {
        ViewDialog view(connection_, view_, pendingInput_, this);
        notices_.RegisterView(view);
        view.exec();
        notices_.WithdrawView();
        ShowSecurity();
    }
    connection_.DisconnectFromServer();
    connection_.EnableNetwork();
}

}  // namespace tavrix::client
