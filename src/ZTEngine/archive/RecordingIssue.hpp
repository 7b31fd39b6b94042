// The one recording problem the user is shown, and the failure that carries it.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace zt {

// folderNotPrivate: the recordings root or the state folder belongs to another user or can
// be written by others, so it is not used (nothing is written into it).
enum class RecordingIssue { storageUnavailable, indexUnavailable, writeFailed, lowSpace, folderNotPrivate };

std::string_view rawValue(RecordingIssue issue);
std::optional<RecordingIssue> recordingIssueFromRawValue(std::string_view text);

// Thrown by the recording folder and archive; `what()` names the case and, when given, the cause.
class RecordingIssueError : public std::exception {
  public:
    explicit RecordingIssueError(RecordingIssue issue, std::string detail = {});
    RecordingIssue issue() const { return issue_; }
    const char* what() const noexcept override { return message_.c_str(); }

  private:
    RecordingIssue issue_;
    std::string message_;
};

}  // namespace zt
