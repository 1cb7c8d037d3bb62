/*
 * Turns ODBC return codes into DatabaseError exceptions. checkOdbc reads the handle's diagnostic
 * records through readDiagnostics, removes the bracketed prefixes from each message and keeps the
 * first record's SQLSTATE. odbcSucceeded wraps checkOdbc to answer a bool instead. Under
 * FMZT_TEST_HOOKS, every checkOdbc call first counts itself against a process-wide counter guarded
 * by a mutex, so failOdbcCall can make a chosen later call throw whatever the driver answered.
 */
#include "Event/odbc_call.h"

#include <sqlext.h>

#include <array>
#include <vector>

#include "Event/database_error.h"
#include "Event/fault_injection.h"

#ifdef FMZT_TEST_HOOKS
#include <atomic>
#include <mutex>
#endif

namespace fmzt {
namespace {

// A driver that keeps answering records would otherwise hold us here.
constexpr SQLSMALLINT kMaxDiagnosticRecords = 32;

struct Diagnostics {
    std::string text;
    std::string firstState;
};

// Each record is read twice: first with no buffer to learn the message length, then into a buffer
// one character longer for the terminator. Reading stops at the first record the driver refuses,
// or at the cap.
Diagnostics readDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle) {
    Diagnostics out;
    for (SQLSMALLINT record = 1; record <= kMaxDiagnosticRecords; ++record) {
        // Five state characters plus the terminator.
        std::array<SQLCHAR, 6> state{};
        SQLINTEGER nativeError = 0;
        SQLSMALLINT length = 0;
        SQLRETURN r =
            SQLGetDiagRec(handleType, handle, record, state.data(), &nativeError, nullptr, 0, &length);
        if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) {
            break;
        }
        std::vector<SQLCHAR> message(static_cast<std::size_t>(length) + 1);
        r = SQLGetDiagRec(handleType, handle, record, state.data(), &nativeError, message.data(),
                          static_cast<SQLSMALLINT>(message.size()), &length);
        if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) {
            break;
        }
        const std::string stateText(reinterpret_cast<const char*>(state.data()));
        // A 00000 state carries no error, so reading stops there.
        if (stateText == "00000") {
            break;
        }
        // Only the first record's state is kept, for failureWillNotPass; the texts of all records
        // are joined, one per line.
        if (out.firstState.empty()) {
            out.firstState = stateText;
        }
        out.text += withoutBracketedPrefixes(reinterpret_cast<const char*>(message.data()));
        out.text += '\n';
    }
    return out;
}

#ifdef FMZT_TEST_HOOKS
std::mutex faultMutex;
int callCount = 0;
int failingCall = 0;
std::string failingState;

// The state to fail this call with, or empty.
std::string injectedFailure() {
    std::lock_guard<std::mutex> lock(faultMutex);
    ++callCount;
    // The counter starts at 1 after a reset, so failingCall 0 never matches. Only the call whose
    // count equals the armed number fails, so an armed failure fires once.
    return callCount == failingCall ? failingState : std::string();
}
#endif

}  // namespace

#ifdef FMZT_TEST_HOOKS
void failOdbcCall(int n, const char* sqlstate) {
    std::lock_guard<std::mutex> lock(faultMutex);
    // The target is relative to the current count: with callCount 7 and n 2, call 9 fails.
    failingCall = callCount + n;
    failingState = sqlstate;
}

int odbcCallCount() {
    std::lock_guard<std::mutex> lock(faultMutex);
    return callCount;
}

void resetOdbcFaults() {
    std::lock_guard<std::mutex> lock(faultMutex);
    callCount = 0;
    failingCall = 0;
    failingState.clear();
}
#endif

std::string withoutBracketedPrefixes(std::string_view message) {
    // For example, "[vendor][Driver] Table missing" becomes "Table missing". A '[' with no closing
    // ']' stops the stripping and leaves the rest as it is.
    while (!message.empty() && message.front() == '[') {
        const std::size_t close = message.find(']');
        if (close == std::string_view::npos) {
            break;
        }
        message.remove_prefix(close + 1);
        if (!message.empty() && message.front() == ' ') {
            message.remove_prefix(1);
        }
    }
    return std::string(message);
}

SQLRETURN checkOdbc(SQLRETURN result, SQLSMALLINT handleType, SQLHANDLE handle) {
#ifdef FMZT_TEST_HOOKS
    const std::string injected = injectedFailure();
    if (!injected.empty()) {
        throw DatabaseError("injected failure " + injected + "\n", injected);
    }
#endif
    if (result == SQL_ERROR || result == SQL_INVALID_HANDLE) {
        Diagnostics diagnostics;
        // SQL_INVALID_HANDLE leaves no records to read, and neither does a null handle, such as
        // the one passed while allocating the environment.
        if (result == SQL_ERROR && handle != nullptr) {
            diagnostics = readDiagnostics(handleType, handle);
        }
        if (diagnostics.text.empty()) {
            diagnostics.text = result == SQL_INVALID_HANDLE
                                   ? "invalid ODBC handle\n"
                                   : "ODBC call failed without a diagnostic record\n";
        }
        throw DatabaseError(diagnostics.text, diagnostics.firstState);
    }
    return result;
}

bool odbcSucceeded(SQLRETURN result, SQLSMALLINT handleType, SQLHANDLE handle) {
    try {
        checkOdbc(result, handleType, handle);
        return true;
    } catch (const DatabaseError&) {
        return false;
    }
}

}  // namespace fmzt
