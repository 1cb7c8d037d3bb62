// fmzt run: plays the host. Loads the module, reads its opcode table, and
// calls the handler once per request file, like a host process would.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "commands.h"
#include "flist_file.h"
#include "own_stats.h"
#include "pcm.h"

namespace fmzt::tool {
namespace {

constexpr const char* kUsage =
    "usage: fmzt run --module PATH [--objects FILE] [--opcode N] REQUEST_FILE...\n"
    "Loads the module and calls its handler once per request file, in order.\n"
    "Prints one line per request: the file, then 'ok' with the return flist\n"
    "(or null), or 'error' with the error buffer; below it, what became of the\n"
    "request's event: 'event: none', 'recorded as row N', 'merged into row N',\n"
    "'spooled' or 'not recorded', as the module's stats file of the process\n"
    "says. Exit status 1 if any request ended in an error or a file could not\n"
    "be read or parsed.\n";

// An unset opcode means the opcode from the module's table is used.
struct RunOptions {
    std::string module;
    std::string objects;
    std::optional<int32_t> opcode;
    std::vector<std::string> requests;
};

// An option takes the next word as its value only when one follows, so a trailing "--module" falls
// through to the unknown-option branch. Every other word is a request file, kept in order.
std::optional<RunOptions> parseOptions(const Args& args) {
    RunOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--module" && hasValue) {
            options.module = args[++i];
        } else if (arg == "--objects" && hasValue) {
            options.objects = args[++i];
        } else if (arg == "--opcode" && hasValue) {
            char* end = nullptr;
            // Only text that strtol consumes entirely is accepted, so "12x" fails.
            const long value = std::strtol(args[++i].c_str(), &end, 10);
            if (*end != '\0') {
                std::cerr << "fmzt run: --opcode takes a number, not '" << args[i] << "'\n";
                return std::nullopt;
            }
            options.opcode = static_cast<int32_t>(value);
        } else if (arg.starts_with("--")) {
            std::cerr << "fmzt run: unknown option '" << arg << "'\n" << kUsage;
            return std::nullopt;
        } else {
            options.requests.push_back(arg);
        }
    }
    // Both a module and at least one request are required. Otherwise the usage is printed and
    // runCommand returns 2.
    if (options.module.empty() || options.requests.empty()) {
        std::cerr << kUsage;
        return std::nullopt;
    }
    return options;
}

// Writes every field of the error buffer as a decimal number on one line.
std::string describeError(const pin_errbuf_t& ebuf) {
    return "error location=" + std::to_string(ebuf.location) + " class=" + std::to_string(ebuf.errclass) +
           " code=" + std::to_string(ebuf.code) + " field=" + std::to_string(ebuf.field) +
           " rec_id=" + std::to_string(ebuf.rec_id) + " value=" + std::to_string(ebuf.value);
}

// The loaded module's handler and the opcode it serves.
struct Handler {
    fm_op_func_t function = nullptr;
    int32_t opcode = 0;
};

// The module's config function returns its opcode table. Only the first entry is used: its
// func_name is looked up as a symbol in the same module, and its opcode becomes the default.
std::optional<Handler> findHandler(void* module, const std::string& path) {
    auto config = reinterpret_cast<fm_config_func_t>(dlsym(module, "fm_zt_pol_config_func"));
    if (config == nullptr) {
        std::cerr << "fmzt run: " << path << " exports no fm_zt_pol_config_func\n";
        return std::nullopt;
    }
    const cm_fm_config_t* table = config();
    // A null table, or a first entry with opcode 0 or no name, is refused before the name is
    // passed to dlsym.
    if (table == nullptr || table[0].opcode == 0 || table[0].func_name == nullptr) {
        std::cerr << "fmzt run: " << path << " has an empty opcode table\n";
        return std::nullopt;
    }
    auto function = reinterpret_cast<fm_op_func_t>(dlsym(module, table[0].func_name));
    if (function == nullptr) {
        std::cerr << "fmzt run: " << path << " does not export " << table[0].func_name << "\n";
        return std::nullopt;
    }
    return Handler{function, table[0].opcode};
}

// A context whose object store holds the objects of the file, if any.
std::optional<pcm_context_t> openContext(const std::string& objectsFile) {
    // The context is opened first. Every failure below closes it before returning nullopt, and on
    // success the caller closes it.
    const pcm_context_t ctx = pcm_context_open();
    if (objectsFile.empty()) {
        return ctx;
    }
    std::vector<FlistPtr> objects;
    std::string error;
    if (!readFlists(objectsFile, objects, error)) {
        std::cerr << "fmzt run: " << error << "\n";
        pcm_context_close(ctx);
        return std::nullopt;
    }
    for (const FlistPtr& object : objects) {
        pin_errbuf_t ebuf{};
        // Objects are added in file order, and the first one the context refuses stops the load.
        pcm_context_add_object(ctx, object.get(), &ebuf);
        if (PIN_ERR_IS_ERR(&ebuf)) {
            std::cerr << "fmzt run: " << objectsFile << ": an object without a valid PIN_FLD_POID\n";
            pcm_context_close(ctx);
            return std::nullopt;
        }
    }
    return ctx;
}

// Calls the handler once per request; false if any failed.
bool callHandler(const Handler& handler, int32_t opcode, pcm_context_t ctx,
                 const std::vector<std::string>& requests) {
    bool allOk = true;
    for (const std::string& request : requests) {
        std::string error;
        // An unreadable request is reported on standard output and marks the run failed, but the
        // remaining requests still run.
        FlistPtr in_flistp = readOneFlist(request, error);
        if (!in_flistp) {
            std::cout << request << " unreadable " << error << std::endl;
            allOk = false;
            continue;
        }
        // Each call gets a fresh zeroed connection pointing at the one shared context, so the
        // objects loaded from the file serve every request.
        cm_nap_connection_t connection{};
        connection.ctx = ctx;
        pin_errbuf_t ebuf{};
        pin_flist_t* r_flistp = nullptr;
        // The watch is created right before the call, so its outcome describes only this request's
        // event.
        const EventWatch watch;
        handler.function(&connection, opcode, 0, in_flistp.get(), &r_flistp, &ebuf);
        // FlistPtr takes ownership of the returned flist whether or not the call failed.
        const FlistPtr returned(r_flistp);
        if (PIN_ERR_IS_ERR(&ebuf)) {
            std::cout << request << " " << describeError(ebuf) << std::endl;
            allOk = false;
        } else {
            std::cout << request << " ok " << flistOnOneLine(returned.get()) << std::endl;
        }
        // The event line follows both the "ok" and the error line.
        std::cout << "  event: " << watch.outcome() << std::endl;
    }
    return allOk;
}

}  // namespace

int runCommand(const Args& args) {
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    const std::optional<RunOptions> options = parseOptions(args);
    if (!options) {
        return 2;
    }
    // RTLD_NOW resolves every symbol at load, so an unresolved one fails here rather than during a
    // request.
    void* module = dlopen(options->module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::cerr << "fmzt run: cannot load " << options->module << ": " << dlerror() << "\n";
        return 1;
    }
    const std::optional<Handler> handler = findHandler(module, options->module);
    // The objects file is read only once a handler was found.
    const std::optional<pcm_context_t> ctx = handler ? openContext(options->objects) : std::nullopt;
    bool ok = false;
    if (handler && ctx) {
        // --opcode overrides the table's opcode, while the function called is still the first
        // entry's.
        ok = callHandler(*handler, options->opcode.value_or(handler->opcode), *ctx, options->requests);
        pcm_context_close(*ctx);
    }
    // The module stays loaded to the end of the process, as in a host:
    // unloading runs its store's teardown while output may still flush.
    return ok ? 0 : 1;
}

}  // namespace fmzt::tool
