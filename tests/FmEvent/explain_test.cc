// fmzt explain against the module: on the same files and requests, the
// event explain announces is the row the module records.
#include <gtest/gtest.h>

#include <cstdio>

#include "module_fixture.h"

namespace fmzt::test {
namespace {

// Runs fmzt explain on the same rule file and request flists the module is then called with, and
// compares the tool's text with what the module stored or did not store. explainOutput captures
// the tool's stdout and stderr together and returns an empty string when popen fails, so every
// expectation on the text then fails. shown pulls one labelled value out of the report. The first
// test checks each event field that explain announces against the TAVO_EVENTS row. The second
// checks the wording of each step, and that the module's detail records appear only with --verbose
// and never in the log file.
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
    // Only the first occurrence of the two-space label is used. The value is the text between the
    // first '|' after it and the next "|\n", so a report line "  objName |Account|" followed by a
    // line feed yields "Account".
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
    // Cells: storable class, action letter, array field, POID field, constraints, name.verb,
    // priority, comment. The two /account create rules differ only in that the first also needs a
    // string under array 20 containing "york", so the order of the rules decides which event wins.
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
        // When true, both explain (through --objects) and the module see the two stored objects;
        // otherwise neither does, and a "16 exists" constraint cannot be met.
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
    // Two object flists separated by a blank line, in the same order as the strings given to the
    // module in the loop.
    work().write("objects.flist", "0 PIN_FLD_POID POID [0] \"" + account +
                                      "\"\n\n0 PIN_FLD_POID POID [0] \"" + service + "\"\n");
    for (const Case& c : cases) {
        // Emptied for each case so that rows() holds only this case's row.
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
        // No row stored: explain must show no objName and must say "no event".
        if (recorded.empty()) {
            EXPECT_EQ(shown(output, "objName"), std::nullopt) << c.name << "\n" << output;
            EXPECT_NE(output.find("no event"), std::string::npos) << c.name << "\n" << output;
            continue;
        }
        ASSERT_EQ(recorded.size(), 1U) << c.name;
        const Row& row = recorded[0];
        // Columns follow the SELECT in ModuleTest::rows: 1 key, 2 name, 3 verb, 4 priority, 6
        // comment. A NULL key is compared as empty. The other columns stay optional, so a NULL
        // name must match explain showing no such label.
        EXPECT_EQ(shown(output, "objKey"), row[1].value_or("")) << c.name << "\n" << output;
        EXPECT_EQ(shown(output, "objName"), row[2]) << c.name << "\n" << output;
        EXPECT_EQ(shown(output, "objVerb"), row[3]) << c.name << "\n" << output;
        EXPECT_EQ(shown(output, "priority"), row[4]) << c.name << "\n" << output;
        EXPECT_EQ(shown(output, "comment"), row[6]) << c.name << "\n" << output;
    }
}

// explain speaks the operator's words: rule file:line, the cell by its
// name, the field path, the value, the comparison, the decision. The
// module's own detail records show only with --verbose.
TEST_F(ExplainTest, SaysWhatEachStepLookedAtAndDecided) {
    const std::string account = "0.0.0.1 /account 1 0";
    const std::string create = "0 11 ARRAY [1]\n1 65 INT [0] 0\n";
    // A second array 11 with two elements makes the request an update (U), as the expected "holds
    // 2 elements" line shows.
    const std::string update = create + "0 11 ARRAY [2]\n1 65 INT [0] 0\n";
    struct Case {
        const char* name;
        std::string rules;
        std::string request;
        std::vector<std::string> expected;
    };
    // No objects file is given in this test, so in the third case the object named by POID field
    // 16 cannot be read.
    const Case cases[] = {
        {"a number comparison that does not hold",
         "/account | U | 11 | 16 | 30;3 >= 100 | Account.Update | 3 | big change\n",
         request(account, update + "0 30 ENUM [0] 50\n"),
         {"  the change was made by 0.0.0.1 /service/admin 2 0\n",
          "  not the connector's user: the steps go on\n",
          "  the object is 0.0.0.1 /account 1 0, of storable class '/account'\n",
          "  rules for that class (the class cell, cell 1, letter case aside): event_code.txt:1\n",
          "  event_code.txt:1: array field 11 (the array field cell) holds 2 elements: an update (U); the "
          "rule "
          "is for 'U': kept\n",
          "  constraint 1 '30;3 >= 100': field path '30' as a number (type 3) is 50, compared >= 100: does "
          "not hold\n",
          "  rules left: none\n", "no event: no rule is left\n"}},
        {"a string comparison that holds",
         "/account | C | 11 | 16 | 20:S-7;5 contains york | Account.Create | 2 | new\n",
         request(account, create + "0 20 ARRAY [0]\n1 7 STR [0] \"new york\"\n"),
         {"  constraint 1 '20:S-7;5 contains york': field path '20:S-7' as a string (type 5) is 'new york', "
          "compared contains 'york': holds\n",
          "  every constraint holds: kept\n", "event of the rule event_code.txt:1, the first rule left:\n"}},
        {"an object that cannot be read",
         "/account | C | 11 | 16 | 16 exists | Account.Create | 2 | new\n",
         request(account, create),
         {"  constraint 1 '16 exists': the object 0.0.0.1 /account 1 0 of POID field 16 cannot be read: does "
          "not hold\n"}},
        {"a field the request lacks",
         "-- one comment line\n/account | C | 11 | 16 | 31;3 = 1 | A.B | 2 | x\n",
         request(account, create),
         {"  constraint 1 '31;3 = 1': field path '31' as a number (type 3) is not in the request: does not "
          "hold\n",
          "  event_code.txt:2: array field 11 (the array field cell) holds 1 element whose field 65 is 0: a "
          "create (C); the rule is for 'C': kept\n"}},
        {"the action does not match",
         "/account | D | 11 | 16 | 16 exists | A.B | 2 | x\n",
         request(account, create),
         {"the rule is for 'D': dropped\n"}},
        {"the connector's own change",
         "/account | C | 11 | 16 | 16 exists | A.B | 2 | x\n",
         request(account, create, kConnectorUser),
         {"  the change is the connector's own: no event\n"}},
    };
    // Each expected line only has to appear somewhere in the output, not in any given order.
    for (const Case& c : cases) {
        writeRules(c.rules);
        work().write("request.flist", c.request);
        const std::string output = explainOutput("request.flist");
        for (const std::string& line : c.expected) {
            EXPECT_NE(output.find(line), std::string::npos) << c.name << ": " << line << "\n" << output;
        }
        // Fragments of the module's own detail records. Without --verbose, none may appear in any
        // case.
        for (const char* detail : {"module detail:", "1- line 0", "ATTENTION", "PIN_MAKE_FLD", "bravo",
                                   "ERREUR", "comparaison", "item 0 = "}) {
            EXPECT_EQ(output.find(detail), std::string::npos) << c.name << ": " << detail << "\n" << output;
        }
    }
    // The first case again with --verbose. Its detail records show the element count of 2 and the
    // value 50 that was compared.
    writeRules(cases[0].rules);
    work().write("request.flist", cases[0].request);
    const std::string verbose = explainOutput("--verbose request.flist");
    for (const char* detail : {"module detail:", "1- line 0 : count is 2", "ATTENTION : valueField = |50|",
                               "comparaison SUPERIEUR_EQUAL", "no event: no rule is left"}) {
        EXPECT_NE(verbose.find(detail), std::string::npos) << detail << "\n" << verbose;
    }
    // The log file is the one named in the configuration that the fixture writes.
    EXPECT_EQ(readFile(logFile()), "") << "explain writes nothing into the operator's log";
}

}  // namespace
}  // namespace fmzt::test
