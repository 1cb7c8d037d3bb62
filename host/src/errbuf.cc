#include "errbuf.h"

#include <cstddef>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

// The module writes the code and the call site at these offsets itself.
static_assert(sizeof(pin_errbuf_t) == 64);
static_assert(offsetof(pin_errbuf_t, code) == 8);
static_assert(offsetof(pin_errbuf_t, line) == 24);
static_assert(offsetof(pin_errbuf_t, file) == 28);

namespace {

// Source file names seen in call sites, numbered from 1. Names are never
// dropped, so a name handed out stays valid for the life of the process.
class NameTable {
public:
    int32_t intern(std::string_view name) {
        if (name.empty()) {
            return 0;
        }
        // Callers name the same few files again and again, one host call
        // after the other: the last name interned by this thread is
        // compared first, without the lock. Its text is kept, since the
        // caller's buffer may hold another name next time.
        thread_local std::string lastName;
        thread_local int32_t lastIndex = 0;
        if (lastIndex != 0 && name == lastName) {
            return lastIndex;
        }
        lastIndex = internLocked(name);
        lastName = name;
        return lastIndex;
    }

    const char* name(int32_t index) {
        std::lock_guard lock(mutex_);
        if (index < 1 || static_cast<size_t>(index) > names_.size()) {
            return "";
        }
        return names_[static_cast<size_t>(index) - 1].c_str();
    }

private:
    int32_t internLocked(std::string_view name) {
        std::lock_guard lock(mutex_);
        if (auto found = indexes_.find(name); found != indexes_.end()) {
            return found->second;
        }
        const std::string& stored = names_.emplace_back(name);
        const auto index = static_cast<int32_t>(names_.size());
        indexes_.emplace(stored, index);
        return index;
    }

    std::mutex mutex_;
    std::deque<std::string> names_;  // a deque keeps each name where it is
    std::unordered_map<std::string_view, int32_t> indexes_;
};

// Never destroyed: modules may still log call sites while the process exits.
NameTable& nameTable() {
    static auto* table = new NameTable;
    return *table;
}

}  // namespace

namespace cmpin {

void raise(pin_errbuf_t* ebufp, int32_t location, int32_t code, int32_t field, int32_t rec_id,
           int32_t value) {
    pin_set_err(ebufp, location, PIN_ERRCLASS_SYSTEM_DETERMINATE, code, field, rec_id, value);
}

}  // namespace cmpin

extern "C" {

PIN_EXPORT void pin_errbuf_clear(pin_errbuf_t* ebufp) {
    if (ebufp != nullptr) {
        std::memset(ebufp, 0, sizeof *ebufp);
    }
}

// Skipped while an error is held, so the buffer keeps the site of the call
// that failed rather than of a later call that was skipped.
PIN_EXPORT void pin_errbuf_set_site(pin_errbuf_t* ebufp, const char* file, int32_t line) {
    if (ebufp == nullptr || cmpin::holdsError(ebufp)) {
        return;
    }
    cmpin::guarded(ebufp, PIN_ERRLOC_FLIST, [&] {
        ebufp->line = line;
        ebufp->file = nameTable().intern(file != nullptr ? file : "");
    });
}

PIN_EXPORT const char* pin_errbuf_file_name(int32_t index) {
    return nameTable().name(index);
}

PIN_EXPORT void pin_set_err(pin_errbuf_t* ebufp, int32_t location, int32_t errclass, int32_t code,
                            int32_t field, int32_t rec_id, int32_t value) {
    if (ebufp == nullptr || cmpin::holdsError(ebufp)) {
        return;
    }
    ebufp->location = location;
    ebufp->errclass = errclass;
    ebufp->code = code;
    ebufp->field = field;
    ebufp->rec_id = rec_id;
    ebufp->value = value;
}

}  // extern "C"
