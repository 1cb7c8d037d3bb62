#include "infUtilities/poid_text.h"

#include "infUtilities/host_call.h"
#include "infUtilities/log_message.h"
#include "infUtilities/text.h"

namespace fmzt {

namespace {

constexpr const char* kSourceFile = "EventFacilitiesDll/infUtilities";

}  // namespace

std::string poidToText(const pin_poid_t* poid, pin_errbuf_t* ebufp) {
    char buffer[PIN_POID_STR_SIZE] = "";
    if (FMZT_HOST_CALL_ALLOWED(ebufp)) {
        char* bufferAddress = buffer;
        int32_t length = PIN_POID_STR_SIZE;
        pin_poid_to_str(poid, &bufferAddress, &length, ebufp);
        // Whatever the host left, the text ends inside the buffer.
        buffer[PIN_POID_STR_SIZE - 1] = '\0';
    }
    logShown(PIN_ERR_LEVEL_DEBUG, kSourceFile, __LINE__, kPipelineMessageSize,
             "do_custom_opcode : conversion event_poid to string = |%s|\n", buffer);
    return buffer;
}

std::string poidToKey(std::string_view poidText) {
    // Tokens as wide as a whole POID text: a long type name is kept whole,
    // never cut into a key that names another object.
    // More than four tokens only loses tokens that the key leaves out anyway.
    FieldList tokens(4, PIN_POID_STR_SIZE);
    split(tokens, poidText, ' ');
    // A text of fewer than three tokens (the empty text of a skipped
    // conversion) gives the tokens it has, joined alike, with no blanks
    // standing in for the missing ones.
    std::string key = tokens.at(0);
    for (int32_t i = 1; i < 3 && i < tokens.count; ++i) {
        key += ' ' + tokens.at(i);
    }
    return key;
}

}  // namespace fmzt
