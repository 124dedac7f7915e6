#pragma once

// The XML model is shared with kelto-service, which reads the agent's calls with the same contract.
#include "xml/XmlDocument.h"
