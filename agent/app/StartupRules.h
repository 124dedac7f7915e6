#pragma once

#include <string>
#include <string_view>

#include "app/AgentState.h"

namespace kelto {

// A GUID's text form turned into a system identifier: lower case, without "{", "}" and "-".
std::string SystemIdFromGuid(std::string_view guidText);

// The working folders under the temporary folder, each ending in "\".
TAgentFolders MakeAgentFolders(std::string tempPath);

// The running executable's file name without its folder, and its folder with the trailing delimiter.
std::string ExecutableName(std::string_view path);
std::string ExecutableFolder(std::string_view path);

// The command-line switch for a quiet start, in any letter case.
bool IsAutorunSwitch(std::string_view parameter);

}  // namespace kelto
