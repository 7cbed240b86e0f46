#include "log_categories.h"

namespace tavrix::platform {

// Debug messages are off until QT_LOGGING_RULES switches them on; warnings always show.
Q_LOGGING_CATEGORY(lcNetwork, "tavrix.network", QtWarningMsg)
Q_LOGGING_CATEGORY(lcCapture, "tavrix.capture", QtWarningMsg)
Q_LOGGING_CATEGORY(lcInput, "tavrix.input", QtWarningMsg)
Q_LOGGING_CATEGORY(lcWeb, "tavrix.web", QtWarningMsg)
Q_LOGGING_CATEGORY(lcPortal, "tavrix.portal", QtWarningMsg)

}  // namespace tavrix::platform
