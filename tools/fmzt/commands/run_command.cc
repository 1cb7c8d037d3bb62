// fmzt run: plays the host. Loads the module, reads its opcode table, and
// calls the handler once per request file, like a host process would.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>

#include "commands.h"
#include "flist_file.h"
#include "own_stats.h"
#include "pcm.h"

namespace fmzt::tool {
namespace {

// An empty times means no timing file; an absent opcode means the handler gets the opcode from its
// own table.
struct RunOptions {
    std::string module;
    std::string objects;
    std::optional<int32_t> opcode;
    std::string times;
    std::vector<std::string> requests;
};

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

// Only the first entry of the module's opcode table is used. An entry with opcode 0 or no function
// name counts as an empty table.
std::optional<Handler> findHandler(void* module, const std::string& path) {
    auto config = reinterpret_cast<fm_config_func_t>(dlsym(module, "fm_zt_pol_config_func"));
    if (config == nullptr) {
        std::cerr << "fmzt run: " << path << " exports no fm_zt_pol_config_func\n";
        return std::nullopt;
    }
    const cm_fm_config_t* table = config();
    if (table == nullptr || table[0].opcode == 0 || table[0].func_name == nullptr) {
        std::cerr << "fmzt run: " << path << " has an empty opcode table\n";
        return std::nullopt;
    }
    // The table names the handler rather than pointing to it, so the function is looked up again
    // by that name in the same module.
    auto function = reinterpret_cast<fm_op_func_t>(dlsym(module, table[0].func_name));
    if (function == nullptr) {
        std::cerr << "fmzt run: " << path << " does not export " << table[0].func_name << "\n";
        return std::nullopt;
    }
    return Handler{function, table[0].opcode};
}

// A context whose object store holds the objects of the file, if any.
std::optional<pcm_context_t> openContext(const std::string& objectsFile) {
    // The context is opened before the objects are read, so each failure path below closes it
    // before returning; on success the caller closes it.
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
        // An error in ebuf here is reported as an object without a valid PIN_FLD_POID, and the
        // whole run stops before any handler call.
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
                 const std::vector<std::string>& requests, std::ofstream& times) {
    // A request that cannot be read or that fails only clears allOk; the remaining requests are
    // still called in order.
    bool allOk = true;
    for (const std::string& request : requests) {
        std::string error;
        FlistPtr in_flistp = readOneFlist(request, error);
        if (!in_flistp) {
            std::cout << request << " unreadable " << error << std::endl;
            allOk = false;
            continue;
        }
        // The connection is zeroed, and only the context is filled in.
        cm_nap_connection_t connection{};
        connection.ctx = ctx;
        pin_errbuf_t ebuf{};
        pin_flist_t* r_flistp = nullptr;
        // The watch is made just before the call, so the sequence it keeps predates this request
        // and outcome() can tell whether this call was counted.
        const EventWatch watch;
        // The timing covers the handler call alone, not reading the request or printing the
        // answer.
        const auto started = std::chrono::steady_clock::now();
        handler.function(&connection, opcode, 0, in_flistp.get(), &r_flistp, &ebuf);
        if (times.is_open()) {
            times << std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                           started)
                         .count()
                  << '\n';
        }
        // The returned flist goes into the same holder type as the request, on both the error
        // branch and the ok branch.
        const FlistPtr returned(r_flistp);
        if (PIN_ERR_IS_ERR(&ebuf)) {
            std::cout << request << " " << describeError(ebuf) << std::endl;
            allOk = false;
        } else {
            std::cout << request << " ok " << flistOnOneLine(returned.get()) << std::endl;
        }
        // Printed for every request that was called, whether or not the call ended in an error.
        std::cout << "  event: " << watch.outcome() << std::endl;
    }
    return allOk;
}

// Returns 0 only when the module loaded, its handler was found, the context opened and every
// request succeeded.
int run(const RunOptions& options) {
    std::ofstream times;
    if (!options.times.empty()) {
        // The times file is opened before the module is loaded, so an unwritable path ends the run
        // before any handler is called.
        times.open(options.times);
        if (!times) {
            std::cerr << "fmzt run: cannot write " << options.times << "\n";
            return 1;
        }
    }
    // RTLD_NOW resolves every symbol at load time, so an unresolved one fails here with dlerror()
    // instead of in the middle of a request.
    void* module = dlopen(options.module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::cerr << "fmzt run: cannot load " << options.module << ": " << dlerror() << "\n";
        return 1;
    }
    const std::optional<Handler> handler = findHandler(module, options.module);
    // The objects file is read only when a handler was found.
    const std::optional<pcm_context_t> ctx = handler ? openContext(options.objects) : std::nullopt;
    bool ok = false;
    if (handler && ctx) {
        // --opcode replaces the table's opcode in every call; the handler function itself is still
        // the one the table names.
        ok = callHandler(*handler, options.opcode.value_or(handler->opcode), *ctx, options.requests, times);
        pcm_context_close(*ctx);
    }
    // The module stays loaded to the end of the process, as in a host:
    // unloading runs its store's teardown while output may still flush.
    return ok ? 0 : 1;
}

}  // namespace

// The options live in a shared_ptr that the callback lambda copies, because add_option binds
// references into them and those must outlive this function; status is written only when the
// subcommand runs.
void addRunCommand(CLI::App& fmzt, int& status) {
    auto options = std::make_shared<RunOptions>();
    CLI::App* command =
        fmzt.add_subcommand("run", "Play the host: load the module and call it on request files.");
    command->add_option("--module", options->module, "the module to load (libFmZt.so)")
        ->type_name("PATH")
        ->required();
    command
        ->add_option("--objects", options->objects,
                     "objects the host can read (existence tests), in the flist text form")
        ->type_name("FILE");
    command->add_option("--opcode", options->opcode, "call the handler with this opcode instead of its own")
        ->type_name("N");
    command
        ->add_option("--times", options->times,
                     "write the time each call of the handler took, in microseconds, one line per request")
        ->type_name("FILE");
    // Required, so at least one request file must be given.
    command->add_option("REQUEST_FILE", options->requests, "requests in the flist text form, called in order")
        ->type_name("")
        ->required();
    command->footer(
        "Prints one line per request: the file, then 'ok' with the return flist\n"
        "(or null), or 'error' with the error buffer; below it, what became of the\n"
        "request's event: 'event: none', 'recorded as row N', 'merged into row N',\n"
        "'spooled' or 'not recorded', as the module's stats file of the process\n"
        "says. Exit status 1 if any request\n"
        "ended in an error or a file could not be read or parsed, 2 on wrong usage.");
    command->callback([options, &status] { status = run(*options); });
}

}  // namespace fmzt::tool
