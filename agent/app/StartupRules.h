#pragma once

#include <string>
#include <string_view>

#include "app/AgentState.h"

namespace kelto {

// A GUID's text form turned into a system identifier: lower case, without "{", "}" and "-".
std::string SystemIdFromGuid(std::string_view guidText);

// The working folders under the temporary folder, each ending in "\".
TAgentFolders MakeAgentFolders(std::string tempPath);

// The file name of a path without its folder, and the folder with its trailing delimiter.
std::string ExtractFileName(std::string_view path);
std::string ExtractFilePath(std::string_view path);

// The command-line switch for a quiet start, in any letter case.
bool IsAutorunSwitch(std::string_view parameter);

}  // namespace kelto
