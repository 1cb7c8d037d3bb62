// Contexts: object stores that pcm_op reads from, named by the 32-bit
// handle the connection record carries.

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "errbuf.h"
#include "flist.h"

namespace {

using Store = std::vector<std::unique_ptr<pin_flist>>;

const pin_poid* objectPoid(const pin_flist& object) {
    const cmpin::Field* field = cmpin::findField(object, PIN_FLD_POID);
    return field == nullptr ? nullptr : std::get<std::unique_ptr<pin_poid>>(field->value).get();
}

// The stored object that poid names (revision aside), or null.
std::unique_ptr<pin_flist>* findObject(Store& store, const pin_poid& poid) {
    for (std::unique_ptr<pin_flist>& object : store) {
        const pin_poid* stored = objectPoid(*object);
        if (stored != nullptr && cmpin::compareObjects(*stored, poid) == 0) {
            return &object;
        }
    }
    return nullptr;
}

// Handles are never reused, so a stale handle cannot reach a newer store.
class Registry {
public:
    pcm_context_t open() {
        std::lock_guard lock(mutex_);
        const pcm_context_t handle = next_++;
        stores_.emplace(handle, Store());
        return handle;
    }

    void close(pcm_context_t handle) {
        std::unique_lock lock(mutex_);
        const auto found = stores_.find(handle);
        if (found == stores_.end()) {
            return;
        }
        Store released = std::move(found->second);
        stores_.erase(found);
        lock.unlock();  // the objects are released outside the lock
    }

    // False for an unknown handle. An object with the same name replaces
    // the one stored.
    bool add(pcm_context_t handle, std::unique_ptr<pin_flist> object) {
        std::lock_guard lock(mutex_);
        const auto found = stores_.find(handle);
        if (found == stores_.end()) {
            return false;
        }
        Store& store = found->second;
        if (std::unique_ptr<pin_flist>* stored = findObject(store, *objectPoid(*object))) {
            stored->swap(object);
        } else {
            store.push_back(std::move(object));
        }
        return true;
    }

    enum class Read { found, unknownContext, unknownObject };

    // A copy of the object poid names.
    Read read(pcm_context_t handle, const pin_poid& poid, std::unique_ptr<pin_flist>& copy) {
        std::lock_guard lock(mutex_);
        const auto found = stores_.find(handle);
        if (found == stores_.end()) {
            return Read::unknownContext;
        }
        std::unique_ptr<pin_flist>* object = findObject(found->second, poid);
        if (object == nullptr) {
            return Read::unknownObject;
        }
        copy = cmpin::copyFlist(**object);
        return Read::found;
    }

private:
    std::mutex mutex_;
    pcm_context_t next_ = 1;
    std::map<pcm_context_t, Store> stores_;
};

// Never destroyed: a module may still read objects while the process exits.
Registry& registry() {
    static auto* contexts = new Registry;
    return *contexts;
}

}  // namespace

extern "C" {

PIN_EXPORT pcm_context_t pcm_context_open(void) {
    try {
        return registry().open();
    } catch (const std::exception&) {
        return 0;
    }
}

PIN_EXPORT void pcm_context_close(pcm_context_t ctxp) {
    registry().close(ctxp);
}

PIN_EXPORT void pcm_context_add_object(pcm_context_t ctxp, const pin_flist_t* obj, pin_errbuf_t* ebufp) {
    if (cmpin::holdsError(ebufp)) {
        return;
    }
    if (obj == nullptr || objectPoid(*obj) == nullptr) {
        cmpin::raise(ebufp, PIN_ERRLOC_PCM, PIN_ERR_BAD_ARG, PIN_FLD_POID);
        return;
    }
    cmpin::guarded(ebufp, PIN_ERRLOC_PCM, [&] {
        if (!registry().add(ctxp, cmpin::copyFlist(*obj))) {
            cmpin::raise(ebufp, PIN_ERRLOC_PCM, PIN_ERR_BAD_ARG, 0, 0, ctxp);
        }
    });
}

// *out_flistpp is set to null before anything else, even while the buffer
// holds an error, so a caller never reads a stale result.
PIN_EXPORT void pcm_op(pcm_context_t ctxp, int32_t opcode, int32_t, const pin_flist_t* in_flistp,
                       pin_flist_t** out_flistpp, pin_errbuf_t* ebufp) {
    if (out_flistpp != nullptr) {
        *out_flistpp = nullptr;
    }
    if (cmpin::holdsError(ebufp)) {
        return;
    }
    if (opcode != PCM_OP_READ_OBJ) {
        cmpin::raise(ebufp, PIN_ERRLOC_PCM, PIN_ERR_BAD_OPCODE, 0, 0, opcode);
        return;
    }
    if (in_flistp == nullptr || out_flistpp == nullptr) {
        cmpin::raise(ebufp, PIN_ERRLOC_PCM, PIN_ERR_BAD_ARG);
        return;
    }
    const pin_poid* poid = objectPoid(*in_flistp);
    if (poid == nullptr) {
        cmpin::raise(ebufp, PIN_ERRLOC_PCM, PIN_ERR_NOT_FOUND, PIN_FLD_POID);
        return;
    }
    cmpin::guarded(ebufp, PIN_ERRLOC_PCM, [&] {
        std::unique_ptr<pin_flist> copy;
        switch (registry().read(ctxp, *poid, copy)) {
            case Registry::Read::found:
                *out_flistpp = copy.release();
                break;
            case Registry::Read::unknownContext:
                cmpin::raise(ebufp, PIN_ERRLOC_PCM, PIN_ERR_BAD_ARG, 0, 0, ctxp);
                break;
            case Registry::Read::unknownObject:
                cmpin::raise(ebufp, PIN_ERRLOC_PCM, PIN_ERR_NOT_FOUND, PIN_FLD_POID);
                break;
        }
    });
}

}  // extern "C"
