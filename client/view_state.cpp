#include "view_state.h"

namespace tavrix::client {

ViewState viewState{};

}  // namespace tavrix::client
