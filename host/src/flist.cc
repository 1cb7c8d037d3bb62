#include "flist.h"

#include <algorithm>
#include <utility>

#include "errbuf.h"

namespace cmpin {

bool isSupportedType(int32_t type) {
    switch (type) {
        case PIN_FLDT_INT:
        case PIN_FLDT_UINT:
        case PIN_FLDT_ENUM:
        case PIN_FLDT_STR:
        case PIN_FLDT_POID:
        case PIN_FLDT_ARRAY:
            return true;
        default:
            return false;
    }
}

const Field* findField(const pin_flist& flist, pin_fld_num_t fld) {
    const auto found = flist.positions.find(fld);
    return found == flist.positions.end() ? nullptr : &flist.fields[found->second];
}

Field* findField(pin_flist& flist, pin_fld_num_t fld) {
    return const_cast<Field*>(findField(std::as_const(flist), fld));
}

namespace {

Value emptyValue(int32_t type) {
    switch (type) {
        case PIN_FLDT_STR:
            return std::string();
        case PIN_FLDT_POID:
            return std::unique_ptr<pin_poid>();
        case PIN_FLDT_ARRAY:
            return Elements();
        default:
            return int32_t{0};
    }
}

Value copyValue(const Value& value) {
    return std::visit(
        [](const auto& held) -> Value {
            using Held = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<Held, std::unique_ptr<pin_poid>>) {
                return held ? std::make_unique<pin_poid>(*held) : nullptr;
            } else if constexpr (std::is_same_v<Held, Elements>) {
                Elements copy;
                for (const auto& [id, element] : held) {
                    copy.emplace(id, copyFlist(*element));
                }
                return copy;
            } else {
                return held;
            }
        },
        value);
}

// The address pini_flist_get hands out, or null for an absent element.
void* valueAddress(const Field& field, int32_t elem_id) {
    Value& value = const_cast<Value&>(field.value);
    return std::visit(
        [elem_id](auto& held) -> void* {
            using Held = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<Held, int32_t>) {
                return &held;
            } else if constexpr (std::is_same_v<Held, std::string>) {
                return held.data();
            } else if constexpr (std::is_same_v<Held, std::unique_ptr<pin_poid>>) {
                return held.get();
            } else {
                const auto found = held.find(elem_id);
                return found == held.end() ? nullptr : found->second.get();
            }
        },
        value);
}

// Checks what every flist operation needs: a flist and a field number of a
// supported type.
bool checkTarget(const pin_flist* flistp, pin_fld_num_t fld, int32_t elem_id, pin_errbuf_t* ebufp) {
    if (flistp == nullptr || !isSupportedType(PIN_GET_TYPE_FROM_FLD(fld))) {
        raise(ebufp, PIN_ERRLOC_FLIST, PIN_ERR_BAD_ARG, fld, elem_id);
        return false;
    }
    return true;
}

// Takes over a POID or element flist; storing the very value already held
// there leaves it as it is.
template <class Owned>
void takeOver(std::unique_ptr<Owned>& slot, Owned* value) {
    if (slot.get() != value) {
        slot.reset(value);
    }
}

}  // namespace

Field& fieldFor(pin_flist& flist, pin_fld_num_t fld) {
    if (Field* field = findField(flist, fld)) {
        return *field;
    }
    // The index entry first: if adding the field then throws, the entry
    // is taken back and the flist is as it was.
    flist.positions.emplace(fld, flist.fields.size());
    try {
        flist.fields.push_back(Field{fld, emptyValue(PIN_GET_TYPE_FROM_FLD(fld))});
    } catch (...) {
        flist.positions.erase(fld);
        throw;
    }
    return flist.fields.back();
}

std::unique_ptr<pin_flist> copyFlist(const pin_flist& flist) {
    auto copy = std::make_unique<pin_flist>();
    copy->positions = flist.positions;
    for (const Field& field : flist.fields) {
        copy->fields.push_back(Field{field.fld, copyValue(field.value)});
    }
    return copy;
}

bool holds(const pin_flist& tree, const pin_flist* target) {
    if (&tree == target) {
        return true;
    }
    return std::any_of(tree.fields.begin(), tree.fields.end(), [target](const Field& field) {
        const auto* elements = std::get_if<Elements>(&field.value);
        return elements != nullptr &&
               std::any_of(elements->begin(), elements->end(),
                           [target](const auto& element) { return holds(*element.second, target); });
    });
}

}  // namespace cmpin

using cmpin::Elements;
using cmpin::Field;

extern "C" {

PIN_EXPORT pin_flist_t* pin_flist_create(pin_errbuf_t* ebufp) {
    if (cmpin::holdsError(ebufp)) {
        return nullptr;
    }
    return cmpin::guarded(ebufp, PIN_ERRLOC_FLIST, [] { return new pin_flist; });
}

// Releasing works even while the buffer holds an error: that is when
// callers clean up.
PIN_EXPORT void pin_flist_destroy(pin_flist_t* flistp, pin_errbuf_t*) {
    delete flistp;
}

PIN_EXPORT int32_t pin_flist_elem_count(const pin_flist_t* flistp, pin_fld_num_t fld, pin_errbuf_t* ebufp) {
    if (cmpin::holdsError(ebufp) || !cmpin::checkTarget(flistp, fld, 0, ebufp)) {
        return 0;
    }
    if (PIN_GET_TYPE_FROM_FLD(fld) != PIN_FLDT_ARRAY) {
        cmpin::raise(ebufp, PIN_ERRLOC_FLIST, PIN_ERR_BAD_ARG, fld);
        return 0;
    }
    const Field* field = cmpin::findField(*flistp, fld);
    return field == nullptr ? 0 : static_cast<int32_t>(std::get<Elements>(field->value).size());
}

// A non-zero `optional` makes an absent field or element answer null
// without an error.
PIN_EXPORT void* pini_flist_get(const pin_flist_t* flistp, pin_fld_num_t fld, int32_t elem_id,
                                int32_t optional, int32_t, pin_errbuf_t* ebufp) {
    if (cmpin::holdsError(ebufp) || !cmpin::checkTarget(flistp, fld, elem_id, ebufp)) {
        return nullptr;
    }
    const Field* field = cmpin::findField(*flistp, fld);
    void* value = field == nullptr ? nullptr : cmpin::valueAddress(*field, elem_id);
    if (value == nullptr && optional == 0) {
        cmpin::raise(ebufp, PIN_ERRLOC_FLIST, PIN_ERR_NOT_FOUND, fld, elem_id);
    }
    return value;
}

// A put that fails takes nothing over: the caller still owns the value
// (pini_client_put_cleanup releases it). Putting a flist into itself or
// into one of its own elements would make a cycle and is refused.
PIN_EXPORT void pini_flist_put(pin_flist_t* flistp, pin_fld_num_t fld, int32_t elem_id, int32_t, void* value,
                               pin_errbuf_t* ebufp) {
    if (cmpin::holdsError(ebufp) || !cmpin::checkTarget(flistp, fld, elem_id, ebufp)) {
        return;
    }
    const int32_t type = PIN_GET_TYPE_FROM_FLD(fld);
    if (value == nullptr ||
        (type == PIN_FLDT_ARRAY && cmpin::holds(*static_cast<pin_flist*>(value), flistp))) {
        cmpin::raise(ebufp, PIN_ERRLOC_FLIST, PIN_ERR_BAD_ARG, fld, elem_id);
        return;
    }
    // Whatever can throw runs before the value is taken over.
    cmpin::guarded(ebufp, PIN_ERRLOC_FLIST, [&] {
        switch (type) {
            case PIN_FLDT_STR: {
                std::string text(static_cast<const char*>(value));
                std::get<std::string>(cmpin::fieldFor(*flistp, fld).value) = std::move(text);
                break;
            }
            case PIN_FLDT_POID:
                cmpin::takeOver(std::get<std::unique_ptr<pin_poid>>(cmpin::fieldFor(*flistp, fld).value),
                                static_cast<pin_poid*>(value));
                break;
            case PIN_FLDT_ARRAY: {
                Elements& elements = std::get<Elements>(cmpin::fieldFor(*flistp, fld).value);
                cmpin::takeOver(elements[elem_id], static_cast<pin_flist*>(value));
                break;
            }
            default:
                std::get<int32_t>(cmpin::fieldFor(*flistp, fld).value) = *static_cast<const int32_t*>(value);
                break;
        }
    });
}

PIN_EXPORT void pini_client_put_cleanup(void* value, pin_fld_num_t fld, int32_t) {
    switch (PIN_GET_TYPE_FROM_FLD(fld)) {
        case PIN_FLDT_POID:
            delete static_cast<pin_poid*>(value);
            break;
        case PIN_FLDT_ARRAY:
            delete static_cast<pin_flist*>(value);
            break;
        default:
            break;  // integers and strings were copied; the caller's value is its own
    }
}

PIN_EXPORT pin_flist_t* pin_flist_copy(const pin_flist_t* flistp, pin_errbuf_t* ebufp) {
    if (cmpin::holdsError(ebufp)) {
        return nullptr;
    }
    if (flistp == nullptr) {
        cmpin::raise(ebufp, PIN_ERRLOC_FLIST, PIN_ERR_BAD_ARG);
        return nullptr;
    }
    return cmpin::guarded(ebufp, PIN_ERRLOC_FLIST, [&] { return cmpin::copyFlist(*flistp).release(); });
}

}  // extern "C"
