// The status bar's words for what the line and the command are doing, as the original
// wrote them: they stay so in every language.
#pragma once

#include "protocol/StatusPanels.h"

const char* LineStatusWords(protocol::TLineStatus status);
const char* CommandStatusWords(protocol::TCommandStatus status);
