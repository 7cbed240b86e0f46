#include "wlroots_damage.h"

#include <QSocketNotifier>
#include <QTimer>

#include <utility>

#include "wlroots_loss.h"

namespace tavrix::platform {

namespace {

// A failed copy (the output changing its mode, say) is asked again after this pause, so that a
// compositor failing every copy is not asked in a tight loop.
constexpr int kRetryMs = 250;

}  // namespace

struct WlrootsDamage::Watch {
    WlrootsScreen screen;
    std::unique_ptr<QSocketNotifier> notifier;
    QTimer retry;
    // What changed since the last question.
    ChangedAreas changed;
    // The listener has heard of a change since the last question.
    bool told = false;

    void StartCopy() {
        screen.StartCopy(true);
        screen.Flush();
    }
};

WlrootsDamage::WlrootsDamage(WlrootsLoss& loss) : loss_(loss) {}

WlrootsDamage::~WlrootsDamage() {
    Close();
}

Outcome WlrootsDamage::Open() {
    return Outcome::OkOrForGood(Connect());
}

std::string WlrootsDamage::Connect() {
    Close();
    auto watch = std::make_unique<Watch>();
    std::string problem = watch->screen.Connect();
    if (!problem.empty()) {
        return problem;
    }
    if (watch->screen.CopyVersion() < 2) {
        return "the compositor's screen copy cannot wait for changes";
    }
    watch->notifier =
        std::make_unique<QSocketNotifier>(watch->screen.Socket(), QSocketNotifier::Read);
    QObject::connect(watch->notifier.get(), &QSocketNotifier::activated, [this] { ReadReports(); });
    watch->retry.setSingleShot(true);
    watch->retry.setInterval(kRetryMs);
    Watch* started = watch.get();
    QObject::connect(&watch->retry, &QTimer::timeout, [started] { started->StartCopy(); });
    watch->StartCopy();
    watch_ = std::move(watch);
    return {};
}

void WlrootsDamage::Close() {
    watch_.reset();
}

bool WlrootsDamage::Reporting() const {
    return watch_ != nullptr;
}

void WlrootsDamage::SetChangeListener(std::function<void()> onChange) {
    onChange_ = std::move(onChange);
}

// Takes what the compositor has sent, without waiting for more; a finished copy is followed by
// the next one at once.
void WlrootsDamage::ReadReports() {
    Watch& watch = *watch_;
    if (!watch.screen.Pump(0)) {
        // The compositor is gone: from now on everything may have changed.
        loss_.Lose("change watch", watch.screen.Failure());
        Close();
        if (onChange_) {
            onChange_();
        }
        return;
    }
    // Handling the events may have asked for the copy itself.
    watch.screen.Flush();
    switch (watch.screen.Copy()) {
        case WlrootsScreen::CopyState::Ready:
            watch.screen.KeepCopy();
            for (const WlrootsScreen::Box& box : watch.screen.Changes()) {
                watch.changed.Add(box.x, box.y, box.width, box.height);
            }
            if (watch.screen.Changes().empty()) {
                watch.changed.AddEverything();
            }
            watch.StartCopy();
            Report();
            break;
        case WlrootsScreen::CopyState::Failed:
            watch.changed.AddEverything();
            watch.screen.ForgetKeptCopy();
            watch.screen.EndCopy();
            watch.retry.start();
            Report();
            break;
        case WlrootsScreen::CopyState::None:
        case WlrootsScreen::CopyState::Waiting:
            break;
    }
}

void WlrootsDamage::Report() {
    Watch& watch = *watch_;
    if (!watch.told) {
        watch.told = true;
        if (onChange_) {
            onChange_();
        }
    }
}

bool WlrootsDamage::LatestPicture(WlrootsScreen::Picture& picture) const {
    return watch_ != nullptr && watch_->screen.KeptCopy(picture);
}

ChangedAreas WlrootsDamage::TakeChanges() {
    if (!watch_) {
        ChangedAreas everything;
        everything.AddEverything();
        return everything;
    }
    watch_->told = false;
    return watch_->changed.TakeAll();
}

}  // namespace tavrix::platform
