#include "odbc_drivers.h"

#include <odbcinst.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fmzt::tool {
namespace {

// Where the distributions put ODBC driver libraries; the driver manager
// finds a bare registered name there.
std::optional<std::string> inDriverFolders(const std::string& file) {
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu/odbc", "/usr/lib/aarch64-linux-gnu/odbc",
                            "/usr/lib/odbc", "/usr/local/lib/odbc"}) {
        const std::filesystem::path candidate = std::filesystem::path(dir) / file;
        if (std::filesystem::exists(candidate)) {
            return candidate.string();
        }
    }
    return std::nullopt;
}

// In the child: the registered drivers as name, NUL, library, NUL, ...
std::string readRegistryText() {
    // The machine's own odbcinst.ini, whatever the parent was pointed at.
    unsetenv("ODBCSYSINI");
    unsetenv("ODBCINSTINI");
    std::array<char, 16384> names{};
    WORD length = 0;
    std::string out;
    if (!SQLGetInstalledDrivers(names.data(), static_cast<WORD>(names.size()), &length)) {
        return out;
    }
    for (const char* name = names.data(); *name != '\0'; name += std::strlen(name) + 1) {
        std::array<char, 1024> library{};
        SQLGetPrivateProfileString(name, "Driver", "", library.data(), static_cast<int>(library.size()),
                                   "odbcinst.ini");
        out.append(name).append(1, '\0').append(library.data()).append(1, '\0');
    }
    return out;
}

}  // namespace

std::vector<RegisteredDriver> registeredDrivers() {
    int fds[2];
    if (pipe(fds) != 0) {
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const std::string text = readRegistryText();
        std::size_t written = 0;
        while (written < text.size()) {
            const ssize_t n = write(fds[1], text.data() + written, text.size() - written);
            if (n <= 0) {
                _exit(1);
            }
            written += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    std::array<char, 4096> buffer{};
    for (ssize_t n = 0; child > 0 && (n = read(fds[0], buffer.data(), buffer.size())) > 0;) {
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return {};
    }
    std::vector<RegisteredDriver> drivers;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t nameEnd = text.find('\0', at);
        const std::size_t libraryEnd = nameEnd == std::string::npos ? nameEnd : text.find('\0', nameEnd + 1);
        if (libraryEnd == std::string::npos) {
            break;
        }
        drivers.push_back(
            {text.substr(at, nameEnd - at), text.substr(nameEnd + 1, libraryEnd - nameEnd - 1)});
        at = libraryEnd + 1;
    }
    return drivers;
}

std::optional<std::string> installedDriver(const std::string& file) {
    // A bare registered name (Debian's way) is found where the driver
    // manager finds it, in the driver folders, like a library installed
    // without being registered.
    for (const RegisteredDriver& driver : registeredDrivers()) {
        const std::filesystem::path library(driver.library);
        if (library.filename() == file && library.is_absolute() && std::filesystem::exists(library)) {
            return library.string();
        }
    }
    return inDriverFolders(file);
}

IniSection driverSection(const char* name, const std::string& library) {
    // CPTimeout: seconds an unused pooled connection stays open.
    // DontDLClose: the driver stays loaded once a connection has loaded it,
    // instead of being loaded again for every connection.
    return {name, {{"Driver", library}, {"CPTimeout", "120"}, {"DontDLClose", "1"}}};
}

std::string odbcinstText(bool pooling, const std::optional<std::string>& sqliteLibrary,
                         const std::optional<std::string>& postgresLibrary,
                         const std::optional<std::string>& mariadbLibrary) {
    std::string text = renderSection({"ODBC", {{"Pooling", pooling ? "Yes" : "No"}}});
    const std::pair<const char*, const std::optional<std::string>*> drivers[] = {
        {kSqliteDriverSection, &sqliteLibrary},
        {kPostgresDriverSection, &postgresLibrary},
        {kMariaDbDriverSection, &mariadbLibrary}};
    for (const auto& [section, library] : drivers) {
        if (*library) {
            text += "\n" + renderSection(driverSection(section, **library));
        }
    }
    return text;
}

}  // namespace fmzt::tool
