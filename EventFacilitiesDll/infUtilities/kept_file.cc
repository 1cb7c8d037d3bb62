#include "infUtilities/kept_file.h"

#include <algorithm>

namespace fmzt {

namespace {

long long nanos(const timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

// Whether the file may have changed since it was read without changing its
// identity: its last change lies too close to the read.
bool isRacilyClean(const FileIdentity& identity, const timespec& readAt) {
    const long long lastChange = std::max(nanos(identity.modified), nanos(identity.changed));
    return nanos(readAt) - lastChange < KeptFile::kRacyWindowNanos;
}

}  // namespace

KeptFile::Outcome KeptFile::refresh(const std::string& path) {
    const bool trusted = identity_ && path_ == path && !isRacilyClean(*identity_, readAt_);
    // The moment is taken before the read: an edit during the read gives
    // times at or after it, which keeps the file racily clean.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    TextFile file = readTextFile(path, trusted ? &*identity_ : nullptr);
    switch (file.state) {
        case TextFile::State::kUnchanged:
            return Outcome::kUnchanged;
        case TextFile::State::kRead: {
            // The path is part of what was read: texts and records name it.
            const bool same = identity_.has_value() && path_ == path && file.contents == contents_;
            path_ = path;
            identity_ = file.identity;
            readAt_ = now;
            reason_.clear();
            if (same) {
                return Outcome::kUnchanged;
            }
            contents_ = std::move(file.contents);
            return Outcome::kRead;
        }
        case TextFile::State::kMissing:
        case TextFile::State::kNotRegular:
        case TextFile::State::kUnreadable:
        case TextFile::State::kTooLarge:
            break;
    }
    path_.clear();
    identity_.reset();
    contents_.clear();
    reason_ = std::move(file.reason);
    return Outcome::kUnreadable;
}

}  // namespace fmzt
