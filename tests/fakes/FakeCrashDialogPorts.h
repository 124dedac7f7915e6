#pragma once

// The clipboard, the file-save prompt and the appended files of the crash report dialog, recorded in memory.

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ports/Clipboard.h"
#include "ports/FileAppender.h"
#include "ports/SaveFileChooser.h"

namespace kelto::test {

struct TFakeClipboard : IClipboard {
  std::vector<std::string> Texts;
  void SetText(const std::string& text) override { Texts.push_back(text); }
};

// Answers every prompt with Answer (nothing: the user cancels).
struct TFakeSaveFileChooser : ISaveFileChooser {
  std::optional<std::string> Answer;
  std::vector<TSaveFileRequest> Requests;
  std::optional<std::string> Choose(const TSaveFileRequest& request) override {
    Requests.push_back(request);
    return Answer;
  }
};

// Files by path; a path in Locked cannot be opened, as the adapter says with an error.
struct TFakeFileAppender : IFileAppender {
  std::map<std::string, std::string> Files;
  std::vector<std::string> Locked;
  void Append(const std::string& path, const std::function<std::string(const TAppendStart&)>& bytes) override {
    if (std::find(Locked.begin(), Locked.end(), path) != Locked.end())
      throw std::runtime_error("The process cannot access the file because it is being used by another process.");
    const bool created = !Files.contains(path);
    std::string& file = Files[path];
    file += bytes({created, !file.empty()});
  }
};

}  // namespace kelto::test
