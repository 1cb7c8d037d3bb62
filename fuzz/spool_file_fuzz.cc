// The spool on any bytes found at its path: whatever the file holds, the
// spool either reads it as a spool or moves it aside and starts a new one;
// it never crashes or hangs, and a failure always says why.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "Event/event_spool.h"
#include "fuzz_support.h"

namespace {

using fmzt::EventSpool;
using fmzt::SpooledEvent;
using fmzt::fuzz::require;

SpooledEvent anEvent() {
    SpooledEvent e;
    e.dataSource = "fuzz";
    e.objName = "Account";
    e.objKey = "0.0.0.1 /account 1";
    e.objVerb = "Create";
    e.priority = "2";
    e.changeTime = 1700000000;
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fmzt::fuzz::logEverythingNowhere();
    const std::filesystem::path dir = fmzt::fuzz::scratchDirectory() / "spool";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms(0700));
    const std::filesystem::path path = dir / "fuzz.spool";
    fmzt::fuzz::writeFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
    chmod(path.c_str(), 0600);

    EventSpool spool(path.string());
    const auto saysWhy = [&spool](bool ok) {
        require(ok || !spool.lastError().empty(), "a failure says why");
    };
    saysWhy(spool.holdsEventsFor("fuzz").has_value());
    const auto events = spool.oldest(std::nullopt, 100);
    saysWhy(events.has_value());
    saysWhy(spool.deadLetters().has_value());
    saysWhy(spool.dueEvents("fuzz", 0, 100).has_value());
    saysWhy(spool.objectsWaitingForRetry("fuzz", 0).has_value());
    saysWhy(spool.claimReplay(std::chrono::seconds(1)) != EventSpool::Claim::kFailed);
    if (events && !events->empty()) {
        // False without a reason only means the event is not there (any
        // more): each of these answers so for an unknown event.
        const int64_t id = events->front().id;
        spool.keepEventId(id, "1");
        spool.noteFailure(id, "fuzz", 0);
        spool.moveToDeadLetters(id);
        spool.sendBack(id);
    }
    spool.releaseReplay();
    const bool added = spool.add(anEvent());
    saysWhy(added);
    if (added) {
        const auto after = spool.oldest("fuzz", 1000);
        require(after.has_value() && !after->empty(), "an added event can be read back");
    }
    return 0;
}
