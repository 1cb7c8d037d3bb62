// fmzt explain against the module: on the same files and requests, the
// event explain announces is the row the module records.
#include <gtest/gtest.h>

#include <cstdio>

#include "module_fixture.h"

namespace fmzt::test {
namespace {

std::string explainOutput(const std::string& arguments) {
    std::string out;
    FILE* pipe = popen((std::string(FMZT_TOOL_PATH) + " explain " + arguments + " 2>&1").c_str(), "r");
    char buffer[512];
    while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    if (pipe != nullptr) {
        pclose(pipe);
    }
    return out;
}

// The value explain shows for an item, or nullopt when it shows no event.
std::optional<std::string> shown(const std::string& output, const std::string& item) {
    const std::string label = "  " + item;
    const std::size_t at = output.find(label);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t open = output.find('|', at);
    return output.substr(open + 1, output.find("|\n", open) - open - 1);
}

class ExplainTest : public ModuleTest {};

TEST_F(ExplainTest, AgreesWithTheModule) {
    writeRules(
        "/account | C | 11 | 16 | 16 exists & 20:S-7;5 contains \"york\" | Account.Create | 2 | new in york\n"
        "/account | C | 11 | 16 | 16 exists                                 | Account.Open   | 4 | new\n"
        "/account | U | 11 | 16 | 30;3 >= 100                               | Account.Update | 3 | big "
        "change\n"
        "/account | D | 11 | 99 | 16 not_exists                             | Account.Delete | 1 | gone\n"
        "/service | C | 11 | 16 | 16 exists                                 | Service        | 1 | no "
        "verb\n");
    const std::string account = "0.0.0.1 /account 12345 0";
    const std::string service = "0.0.0.1 /service 5 0";
    const std::string create = "0 11 ARRAY [1]\n1 65 INT [0] 0\n";
    struct Case {
        const char* name;
        std::string request;
        bool stored;
    };
    const Case cases[] = {
        {"first of two surviving rules",
         request(account, create + "0 20 ARRAY [0]\n1 7 STR [0] \"new york\"\n"), true},
        {"a failed constraint moves on to the next rule", request(account, create), true},
        {"no rule survives", request(account, create), false},
        {"update by number", request(account, create + "0 11 ARRAY [2]\n1 65 INT [0] 0\n0 30 ENUM [0] 150\n"),
         false},
        {"missing key field", request(account, "0 11 ARRAY [1]\n1 65 INT [0] 1\n"), false},
        {"the connector's own user", request(account, create, kConnectorUser), true},
        {"no object name and verb", request(service, create), true},
    };
    work().write("objects.flist", "0 PIN_FLD_POID POID [0] \"" + account +
                                      "\"\n\n0 PIN_FLD_POID POID [0] \"" + service + "\"\n");
    for (const Case& c : cases) {
        database().execute("DELETE FROM TAVO_EVENTS");
        work().write("request.flist", c.request);
        const std::string output =
            explainOutput((c.stored ? "--objects objects.flist " : "") + std::string("request.flist"));
        std::vector<std::string> objects;
        if (c.stored) {
            objects = {"0 PIN_FLD_POID POID [0] \"" + account + "\"\n",
                       "0 PIN_FLD_POID POID [0] \"" + service + "\"\n"};
        }
        call(c.request, objects);
        const std::vector<Row> recorded = rows();
        if (recorded.empty()) {
            EXPECT_EQ(shown(output, "objName"), std::nullopt) << c.name << "\n" << output;
            EXPECT_NE(output.find("no event"), std::string::npos) << c.name << "\n" << output;
            continue;
        }
        ASSERT_EQ(recorded.size(), 1U) << c.name;
        const Row& row = recorded[0];
        EXPECT_EQ(shown(output, "objKey"), row[1].value_or("")) << c.name << "\n" << output;
        EXPECT_EQ(shown(output, "objName"), row[2]) << c.name << "\n" << output;
        EXPECT_EQ(shown(output, "objVerb"), row[3]) << c.name << "\n" << output;
        EXPECT_EQ(shown(output, "priority"), row[4]) << c.name << "\n" << output;
        EXPECT_EQ(shown(output, "comment"), row[6]) << c.name << "\n" << output;
    }
}

TEST_F(ExplainTest, ShowsWhyEachRuleWasLeftBehind) {
    writeRules("/account | U | 11 | 16 | 30;3 >= 100 | Account.Update | 3 | big change\n");
    work().write("request.flist", request("0.0.0.1 /account 1 0",
                                          "0 11 ARRAY [1]\n1 65 INT [0] 0\n0 11 ARRAY [2]\n1 65 INT [0] 0\n"
                                          "0 30 ENUM [0] 50\n"));
    const std::string output = explainOutput("request.flist");
    for (const char* expected :
         {"1- line 0 : count is 2", "constraint = |30;3 >= 100|", "ATTENTION : valueField = |50|",
          "constraint not satisfied", "rules left after step 4: 0 (event_code.txt:1)",
          "rules left after step 5: none", "no event: no rule is left"}) {
        EXPECT_NE(output.find(expected), std::string::npos) << expected << "\n" << output;
    }
    EXPECT_EQ(readFile(logFile()), "") << "explain writes nothing into the operator's log";
}

}  // namespace
}  // namespace fmzt::test
