// The host library's reader of the flist text form, on any text. A text it
// takes must come back from the writer as a text it takes again, giving the
// same text: a logged request can always be replayed as it was. A text it
// refuses must say why, by line.
#include <string>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace fmzt::fuzz;
    logEverythingNowhere();
    // The reader takes a C string: the text ends at the first NUL byte.
    const std::string text(reinterpret_cast<const char*>(data), size);

    pin_errbuf_t ebuf{};
    const OwnedFlist flistp(pin_flist_from_text(text.c_str(), &ebuf));
    if (flistp == nullptr) {
        require(ebuf.code == PIN_ERR_BAD_ARG, "a refused text sets PIN_ERR_BAD_ARG");
        require(ebuf.rec_id >= 1, "a refused text names its line");
        require(pin_flist_text_problem(ebuf.value) != nullptr, "a refusal has a description");
        pin_err_log_ebuf(PIN_ERR_LEVEL_DEBUG, "refused", "fuzz", __LINE__, &ebuf);
        return 0;
    }
    require(!PIN_ERR_IS_ERR(&ebuf), "a parsed text leaves the buffer clear");
    pin_log_flist(PIN_ERR_LEVEL_DEBUG, "parsed", "fuzz", __LINE__, flistp.get());

    const std::string written = flistText(flistp.get());
    const OwnedFlist reread = parseFlist(written);
    require(reread != nullptr, "the written text form reads back");
    require(flistText(reread.get()) == written, "the text form reads back as the same flist");

    const OwnedFlist copy(pin_flist_copy(flistp.get(), &ebuf));
    require(copy != nullptr && flistText(copy.get()) == written, "a copy has the same text form");
    return 0;
}
