// How an attempt to open or grab a desktop ended: done, failed for now (worth another try a
// little later) or failed for good (tried again, it fails again), with the reason in words a
// status line can show.
#pragma once

#include <string>
#include <utility>

namespace tavrix::platform {

struct Outcome {
    enum class Kind { Done, FailedForNow, FailedForGood };

    Kind kind = Kind::Done;
    // Why it failed; for Done, what there is to say of it (often nothing).
    std::string reason;

    static Outcome Ok(std::string remark = {}) { return {Kind::Done, std::move(remark)}; }
    static Outcome ForNow(std::string why) { return {Kind::FailedForNow, std::move(why)}; }
    static Outcome ForGood(std::string why) { return {Kind::FailedForGood, std::move(why)}; }
    // Done where there is no problem, else failed for good for it.
    static Outcome OkOrForGood(std::string problem) {
        return problem.empty() ? Ok() : ForGood(std::move(problem));
    }

    bool Done() const { return kind == Kind::Done; }
    bool Lasting() const { return kind == Kind::FailedForGood; }
    explicit operator bool() const { return Done(); }
};

}  // namespace tavrix::platform
