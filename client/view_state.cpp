#include "view_state.h"

namespace tavrix::client {

ViewState viewState{};

void ResetViewState() {
    viewState = ViewState{};
}

}  // namespace tavrix::client
