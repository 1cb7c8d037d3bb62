// A plain ODBC connection for setting up and checking databases in tests,
// beside the code under test. Throws std::runtime_error with the driver's
// messages on any failure.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fmzt::test {

using Row = std::vector<std::optional<std::string>>;  // nullopt: NULL

class SqlSession {
public:
    explicit SqlSession(const std::string& connectionString);
    ~SqlSession();
    SqlSession(const SqlSession&) = delete;
    SqlSession& operator=(const SqlSession&) = delete;

    void execute(const std::string& sql);
    // Every statement of a script, split at ';' (no ';' inside literals).
    void executeScript(const std::string& script);
    std::vector<Row> query(const std::string& sql);

private:
    void* environment_ = nullptr;
    void* connection_ = nullptr;
};

}  // namespace fmzt::test
