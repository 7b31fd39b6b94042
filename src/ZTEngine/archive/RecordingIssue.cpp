/*
 * Turns each recording issue into a fixed text and back, and builds the exception's message from
 * that text. The reverse lookup runs through the forward one, so each text is spelled only once.
 */
#include "ZTEngine/archive/RecordingIssue.hpp"

namespace zt {

std::string_view rawValue(RecordingIssue issue) {
    switch (issue) {
        case RecordingIssue::storageUnavailable:
            return "storageUnavailable";
        case RecordingIssue::indexUnavailable:
            return "indexUnavailable";
        case RecordingIssue::writeFailed:
            return "writeFailed";
        case RecordingIssue::lowSpace:
            return "lowSpace";
        case RecordingIssue::folderNotPrivate:
            return "folderNotPrivate";
    }
    return "storageUnavailable";
}

// Unknown or empty text gives none; a new case must be added to this list too, or its text will
// not read back.
std::optional<RecordingIssue> recordingIssueFromRawValue(std::string_view text) {
    for (auto issue :
         {RecordingIssue::storageUnavailable, RecordingIssue::indexUnavailable, RecordingIssue::writeFailed,
          RecordingIssue::lowSpace, RecordingIssue::folderNotPrivate}) {
        if (rawValue(issue) == text) return issue;
    }
    return std::nullopt;
}

RecordingIssueError::RecordingIssueError(RecordingIssue issue, std::string detail)
    : issue_(issue), message_(rawValue(issue)) {
    if (!detail.empty()) message_ += ": " + detail;
}

}  // namespace zt
