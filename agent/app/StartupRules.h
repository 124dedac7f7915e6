#pragma once

#include <string>
#include <string_view>

#include "ports/AgentState.h"
#include "ports/FilePath.h"  // ExecutableName, ExecutableFolder

namespace kelto {

// A GUID's text form turned into a system identifier: lower case, without "{", "}" and "-".
std::string SystemIdFromGuid(std::string_view guidText);

// The working folders under the temporary folder, each ending in "\".
TAgentFolders MakeAgentFolders(std::string tempPath);

// The command-line switch for a quiet start, in any letter case.
bool IsAutorunSwitch(std::string_view parameter);

}  // namespace kelto
