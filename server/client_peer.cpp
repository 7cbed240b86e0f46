#include "client_peer.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QWebSocket>

#include <utility>

#include "capture_session.h"
#include "client_requests.h"
#include "drop_message.h"
#include "http_request.h"
#include "log_categories.h"
#include "message_rules.h"
#include "password_digest.h"
#include "server_settings.h"
#include "sign_in_proof.h"
#include "sign_in_throttle.h"
#include "status_report.h"
#include "tcp_liveness.h"
#include "tick_count.h"
#include "tls_door.h"

namespace tavrix::server {

namespace {

const char* PhaseName(PeerPhase phase) {
    switch (phase) {
        case PeerPhase::Classifying:
            return "classifying";
        case PeerPhase::AwaitingSignIn:
            return "awaiting its sign-in";
        case PeerPhase::SignedIn:
            return "signed in";
        case PeerPhase::Closed:
            return "closed";
    }
    return "?";
}

// What the status line notes and what the peer is told, per failure.
struct FailureText {
    const char* note;
    const char* drop;
};
constexpr FailureText kFailureTexts[] = {
    {"Wrong password", "Invalid password."},
    {"A device that is not paired", "This device is no longer paired."},
    {"A pairing code expired or used", "This pairing code has expired or was already used."},
};

// A page that signs in as the handheld does is older than the server's page.
constexpr const char* kOutdatedPage = "This page is out of date: reload it to sign in.";

}  // namespace

// The handlers of the messages the rules let through (message_rules.h).
struct ClientPeer::Route {
    MessageHandler handler;
    void (ClientPeer::*handle)(const ReceivedMessage& message);
};

const ClientPeer::Route ClientPeer::kRoutes[] = {
    {MessageHandler::SignIn, &ClientPeer::OnInitialization},
    {MessageHandler::SignInAnswer, &ClientPeer::OnSignInAnswer},
    {MessageHandler::ViewRequest, &ClientPeer::OnViewRequest},
    {MessageHandler::PreviewRequest, &ClientPeer::OnPreviewRequest},
    {MessageHandler::MouseInput, &ClientPeer::OnMouseInput},
    {MessageHandler::KeyInput, &ClientPeer::OnKeyInput},
    {MessageHandler::WheelInput, &ClientPeer::OnWheelInput},
    {MessageHandler::KeysymInput, &ClientPeer::OnKeysymInput},
    {MessageHandler::ClipboardText, &ClientPeer::OnClipboardText},
    {MessageHandler::VersionTable, &ClientPeer::OnVersionTable},
    {MessageHandler::PeerDropped, &ClientPeer::OnPeerDropped},
};

ClientPeer::ClientPeer(PeerContext& context, const QHostAddress& peer, const char* kind)
    : context_(context),
      address_(PeerKeyOf(peer)),
      addressText_(PeerText(peer)),
      since_(platform::GetTickCount()),
      kind_(kind),
      signInDeadline_([this] { OnSignInDeadline(); }),
      signInWaitOver_([this] { OnSignInWaitOver(); }) {
    signInDeadline_.StartOnce(kSignInDeadlineMs);
}

ClientPeer::ClientPeer(PeerContext& context, std::unique_ptr<QTcpSocket> socket)
    : ClientPeer(context, socket->peerAddress(), "TCP") {
    socket_ = std::make_unique<MessageSocket>(
        SocketHandlers{.onReceive = [this](MessageSocket&, int) { OnReceive(); },
                       .onClose = [this](MessageSocket&, int) { OnClose(); },
                       .onSendQueueDrained = [this](MessageSocket&, int) { OnSendQueueDrained(); }},
        kMaxPayloadFromClient);
    tcp_.emplace(*socket_);
    socket_->SetSentByteCounter(&context_.sentBytes);
    platform::DetectDeadPeer(static_cast<int>(socket->socketDescriptor()), kDeadPeerSeconds);
    const bool firstByteCame = socket->bytesAvailable() > 0;
    socket_->Adopt(std::move(socket));
    qCDebug(platform::lcNetwork, "%s (%s): %s", addressText_.c_str(), kind_, PhaseName(phase_));
    if (firstByteCame) {
        AwaitSignIn();
    }
}

ClientPeer::ClientPeer(PeerContext& context, QWebSocket* socket)
    : ClientPeer(context, socket->peerAddress(), "WebSocket") {
    web_.emplace(
        socket,
        ChannelHandlers{.onReceive = [this] { OnReceive(); },
                        .onClose = [this] { OnClose(); },
                        .onSendQueueDrained = [this] { OnSendQueueDrained(); },
                        .onBreach = [this](const std::string& report) { OnBreach(report); }},
        &context_.sentBytes);
    AwaitSignIn();
    FillRandom(challenge_.challenge);
    std::uint8_t bytes[sizeof(SignInChallenge)];
    WriteRecord(challenge_, bytes);
    SendPacket(bytes, PTYPE_SIGNINCHALLENGE, sizeof(bytes));
}

ClientPeer::~ClientPeer() {
    if (IsOpen()) {
        Channel().CloseSocket();
    }
}

MessageChannel& ClientPeer::Channel() {
    return web_ ? static_cast<MessageChannel&>(*web_) : *tcp_;
}

const MessageChannel& ClientPeer::Channel() const {
    return web_ ? static_cast<const MessageChannel&>(*web_) : *tcp_;
}

WaitingPlace ClientPeer::Place() const {
    return {.taken = IsOpen(),
            .address = address_,
            .since = since_,
            .signInWaits = signInWait_ != SignInWait::None};
}

void ClientPeer::SetPhase(PeerPhase phase) {
    phase_ = phase;
    qCDebug(platform::lcNetwork, "%s (%s): %s", addressText_.c_str(), kind_, PhaseName(phase));
}

void ClientPeer::SendPacket(const void* payload, std::uint32_t type, std::int32_t length) {
    Channel().SendPacket(payload, type, length);
}

std::size_t ClientPeer::PendingSendBytes() const {
    return IsOpen() ? Channel().PendingSendBytes() : 0;
}

std::size_t ClientPeer::QueuedBytes() const {
    return IsOpen() ? Channel().QueuedBytes() : 0;
}

void ClientPeer::End() {
    if (!IsOpen()) {
        return;
    }
    const bool wasClient = phase_ == PeerPhase::SignedIn;
    signInDeadline_.Stop();
    signInWaitOver_.Stop();
    signInWait_ = SignInWait::None;
    previewHeld_ = false;
    Channel().CloseSocket();
    SetPhase(PeerPhase::Closed);
    context_.owner.OnEnded(*this, wasClient);
}

void ClientPeer::Drop(const char* reason) {
    SendPacket(reason, PTYPE_DROPMESSAGE, -1);
    End();
}

// A handheld's connection, or a page's WebSocket: it is reported now, and not before, so that a
// browser's page fetches never are; it waits for its sign-in under the deadline.
void ClientPeer::AwaitSignIn() {
    SetPhase(PeerPhase::AwaitingSignIn);
    context_.status.Report("Connected to client.");
}

// A browser's request or a TLS handshake on a TCP connection: the connection goes back to the
// manager, and its place is free again. A handheld's first bytes are the binary header of its
// sign-in.
bool ClientPeer::Classify() {
    const QByteArray first = socket_->Socket()->peek(1);
    if (first.isEmpty()) {
        return true;
    }
    const auto byte = static_cast<std::uint8_t>(first[0]);
    if (!StartsHttpRequest(byte) && !StartsTlsHandshake(byte)) {
        AwaitSignIn();
        return true;
    }
    signInDeadline_.Stop();
    SetPhase(PeerPhase::Closed);
    context_.owner.HandBack(socket_->HandOver());
    return false;
}

void ClientPeer::OnReceive() {
    if (phase_ == PeerPhase::Classifying && (!Classify() || phase_ == PeerPhase::Classifying)) {
        return;
    }
    ReceivedMessage message;
    switch (Channel().Receive(message)) {
        case ReceiveResult::NothingToRead:
        case ReceiveResult::AbandonedHeader:
            return;
        case ReceiveResult::TimedOut:
            context_.status.Report("Timeout detected.");
            End();
            return;
        case ReceiveResult::TooLong:
            context_.status.Report("Message too long (%i, %i)", static_cast<int>(message.type),
                                   message.length);
            End();
            return;
        case ReceiveResult::Complete:
            Dispatch(message);
            return;
    }
}

void ClientPeer::OnClose() {
    const bool signedIn = phase_ == PeerPhase::SignedIn;
    End();
    if (signedIn) {
        context_.status.Report("Disconnected.");
    }
}

void ClientPeer::OnBreach(const std::string& report) {
    context_.status.ReportText(report);
    End();
}

void ClientPeer::OnSendQueueDrained() {
    if (phase_ != PeerPhase::SignedIn) {
        return;
    }
    if (previewHeld_) {
        previewHeld_ = false;
        context_.requests.SendScreenPreview(heldPreviewSize_);
    }
    context_.requests.OnSendQueueDrained();
}

void ClientPeer::OnSignInDeadline() {
    if (IsOpen() && phase_ != PeerPhase::SignedIn) {
        context_.status.Report("Client did not sign in within %i seconds.",
                               kSignInDeadlineMs / 1000);
        End();
    }
}

void ClientPeer::Dispatch(const ReceivedMessage& message) {
    // The answer to a challenge is the page's; a handheld's TCP connection gets none.
    const MessageVerdict verdict =
        message.type == PTYPE_SIGNINANSWER && !web_
            ? MessageVerdict{.report = kUnknownMessageReport, .namesType = true}
            : JudgeMessage(Sender::Client, message.type, message.length,
                           phase_ == PeerPhase::SignedIn, session_);
    if (verdict.accepted == nullptr) {
        context_.status.ReportText(verdict.Report(message.type, message.length));
        End();
        return;
    }
    for (const Route& route : kRoutes) {
        if (route.handler == verdict.accepted->handler) {
            (this->*route.handle)(message);
            return;
        }
    }
}

bool ClientPeer::HoldSignIn() {
    if (context_.settings.password[0] == '\0') {
        context_.status.Note("Sign-in from %s refused: the server has no password set.",
                             addressText_.c_str());
        Drop("Server has no password set.");
        return false;
    }
    // One sign-in at a time: another that comes while one waits is dropped.
    return signInWait_ == SignInWait::None;
}

void ClientPeer::OnInitialization(const ReceivedMessage& message) {
    if (web_) {
        context_.status.Note("Sign-in from %s refused: its page is out of date.",
                             addressText_.c_str());
        Drop(kOutdatedPage);
        return;
    }
    if (!HoldSignIn()) {
        return;
    }
    heldSignIn_ = ReadRecord<InitializationPayload>(message.payload.data());
    heldView_ = heldSignIn_.view;
    CheckSignIn();
}

void ClientPeer::OnSignInAnswer(const ReceivedMessage& message) {
    // Each challenge is answered once: an answer is never checked against a challenge twice.
    if (challengeAnswered_) {
        context_.status.Note("Sign-in from %s refused: its challenge was already answered.",
                             addressText_.c_str());
        Drop("The sign-in challenge was already answered.");
        return;
    }
    if (!HoldSignIn()) {
        return;
    }
    challengeAnswered_ = true;
    heldAnswer_ = ReadRecord<SignInAnswer>(message.payload.data());
    heldView_ = heldAnswer_.view;
    CheckSignIn();
}

// Waits before the held sign-in is checked, or before the answer to its failure; the wait, not
// the sign-in deadline, bounds the connection's stay meanwhile.
void ClientPeer::WaitWithSignIn(SignInWait wait, std::uint32_t ms) {
    signInDeadline_.Stop();
    signInWait_ = wait;
    signInWaitOver_.StartOnce(static_cast<int>(ms));
}

// Checks the held sign-in once its address's failures let it be checked.
void ClientPeer::CheckSignIn() {
    const std::uint32_t now = platform::GetTickCount();
    if (const std::uint32_t turn = context_.throttle.WaitFor(address_, now); turn > 0) {
        WaitWithSignIn(SignInWait::Check, turn);
        return;
    }
    signInWait_ = SignInWait::None;
    const std::optional<SignInFailure> failure = web_ ? CheckAnswer() : CheckPassword();
    if (!IsOpen()) {
        return;
    }
    if (failure) {
        RefuseSignIn(*failure);
        return;
    }
    context_.throttle.RecordSuccess(address_);
    // A desktop that went away is said at once, rather than shown as a view that never
    // changes.
    if (const std::string gone = context_.capture.WhyDesktopGone(); !gone.empty()) {
        Drop(gone.c_str());
        return;
    }
    SignIn();
}

std::optional<ClientPeer::SignInFailure> ClientPeer::CheckPassword() const {
    if (DigestsEqual(PasswordDigest(context_.settings.password), heldSignIn_.digest)) {
        return std::nullopt;
    }
    return SignInFailure::WrongPassword;
}

void ClientPeer::RefuseSignIn(SignInFailure failure) {
    failure_ = failure;
    const FailureText& text = kFailureTexts[static_cast<int>(failure)];
    const std::uint32_t answerWait =
        context_.throttle.RecordFailure(address_, platform::GetTickCount());
    qCDebug(platform::lcNetwork, "%s (%s): %s, failure answered in %u ms", addressText_.c_str(),
            kind_, text.note, answerWait);
    if (answerWait == 0) {
        context_.status.Note("%s from %s; answered at once.", text.note, addressText_.c_str());
        Drop(text.drop);
        return;
    }
    context_.status.Note("%s from %s; answered in %u s.", text.note, addressText_.c_str(),
                         answerWait / 1000);
    WaitWithSignIn(SignInWait::Answer, answerWait);
}

void ClientPeer::OnSignInWaitOver() {
    const SignInWait wait = std::exchange(signInWait_, SignInWait::None);
    if (wait == SignInWait::Answer) {
        Drop(kFailureTexts[static_cast<int>(failure_)].drop);
    } else if (wait == SignInWait::Check) {
        CheckSignIn();
    }
}

// The first connection to sign in is the client; the manager closes the others still waiting.
void ClientPeer::SignIn() {
    context_.owner.OnSigningIn(*this);
    // Every sign-in negotiates afresh: what it asks holds from its reply on.
    const bool fast = heldView_.reserved == kFastSessionAsk;
    context_.capture.StartFastSession(fast);
    // Measured now: the desktop may have changed size since the grid was last built.
    const ServerReply reply = context_.capture.AnnounceGrid();
    context_.capture.RequestView(heldView_);
    session_ = fast ? Session::Fast : Session::Base;
    granted_ = fast ? context_.requests.DesktopFeatures() | kGrantPreviewSize : 0;
    if (fast) {
        qCDebug(platform::lcNetwork, "%s (%s): a fast session granting 0x%x", addressText_.c_str(),
                kind_, static_cast<unsigned>(granted_));
        std::uint8_t grant[sizeof(SessionGrant)];
        WriteRecord(SessionGrant{kFastSessionVersion, granted_, 0}, grant);
        SendPacket(grant, PTYPE_SESSIONGRANT, sizeof(grant));
    }
    std::uint8_t bytes[sizeof(ServerReply)];
    WriteRecord(reply, bytes);
    SendPacket(bytes, PTYPE_SERVERREPLY, sizeof(bytes));
    // A send that found the connection reset has ended it: it never becomes the client.
    if (!IsOpen()) {
        return;
    }
    context_.requests.OnSignIn(granted_, Channel());
    signInDeadline_.Stop();
    if (phase_ != PeerPhase::SignedIn) {
        SetPhase(PeerPhase::SignedIn);
    }
}

void ClientPeer::OnViewRequest(const ReceivedMessage& message) {
    context_.capture.RequestView(ReadRecord<ViewRequest>(message.payload.data()));
}

// A fast session's grant may let the request carry the preview's size; any other payload is
// ignored, as the base protocol always does.
void ClientPeer::OnPreviewRequest(const ReceivedMessage& message) {
    std::optional<PreviewRequest> size;
    if (Granted(kGrantPreviewSize) && message.length == kWireSize<PreviewRequest>) {
        size = ReadRecord<PreviewRequest>(message.payload.data());
    }
    if (PendingSendBytes() > 0) {
        // A client that does not read must not pile up previews: one waits for the queue.
        previewHeld_ = true;
        heldPreviewSize_ = size;
    } else {
        context_.requests.SendScreenPreview(size);
    }
}

void ClientPeer::OnMouseInput(const ReceivedMessage& message) {
    context_.requests.InjectMouse(ReadRecord<MouseInput>(message.payload.data()));
}

void ClientPeer::OnKeyInput(const ReceivedMessage& message) {
    context_.requests.InjectKey(ReadRecord<KeyInput>(message.payload.data()));
}

// The messages of a fast session's features: one its grant did not name is ignored.
void ClientPeer::OnWheelInput(const ReceivedMessage& message) {
    if (Granted(kGrantWheel)) {
        context_.requests.InjectWheel(ReadRecord<WheelInput>(message.payload.data()));
    }
}

void ClientPeer::OnKeysymInput(const ReceivedMessage& message) {
    if (Granted(kGrantKeysyms)) {
        context_.requests.InjectKeysym(ReadRecord<KeysymInput>(message.payload.data()));
    }
}

// The text follows its header whole, or, when it was above kMaxClipboardText, not at all: any
// other length is a breach, granted or not. The text itself is never logged.
void ClientPeer::OnClipboardText(const ReceivedMessage& message) {
    const auto header = ReadRecord<ClipboardHeader>(message.payload.data());
    const bool fits = header.textLength <= kMaxClipboardText;
    const std::int64_t expected =
        std::int64_t{kWireSize<ClipboardHeader>} + (fits ? header.textLength : 0);
    if (message.length != expected) {
        context_.status.Report("Bad PTYPE_CLIPBOARDTEXT (%i)", message.length);
        End();
        return;
    }
    if (!Granted(kGrantClipboard)) {
        return;
    }
    if (!fits) {
        qCDebug(platform::lcNetwork, "%s (%s): the client's clipboard of %u bytes was too large",
                addressText_.c_str(), kind_, header.textLength);
        return;
    }
    qCDebug(platform::lcNetwork, "%s (%s): clipboard text of %u bytes", addressText_.c_str(), kind_,
            header.textLength);
    context_.requests.OfferClipboardText(
        std::string(reinterpret_cast<const char*>(message.payload.data()) + sizeof(ClipboardHeader),
                    header.textLength));
}

void ClientPeer::OnVersionTable(const ReceivedMessage& message) {
    CaptureSession& capture = context_.capture;
    if (message.length == capture.BlockCount()) {
        capture.VerifyBlocks(message.payload.data(), message.length);
    }
}

void ClientPeer::OnPeerDropped(const ReceivedMessage& message) {
    context_.status.ReportText(DropMessageText(message.payload));
    End();
}

}  // namespace tavrix::server
