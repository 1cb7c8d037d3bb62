// fmzt check: one small broken file per problem, each expecting its exact
// findings; the shipped examples expecting none; the module's own reading
// of the same configurations; and the command run as an operator runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FmEvent/connector_settings.h"
#include "config_check.h"
#include "fmzt_process.h"
#include "pcm.h"
#include "rule_check.h"
#include "temp_dir.h"

namespace fmzt::tool {
namespace {

using Lines = std::vector<std::string>;

// Turns findings into the lines the command prints, each prefixed with file, so that tests compare
// whole output lines.
Lines printed(std::string_view file, const Findings& findings) {
    Lines lines;
    for (const Finding& finding : findings) {
        lines.push_back(formatFinding(file, finding));
    }
    return lines;
}

// ---------------------------------------------------------------- rules

constexpr const char* kRule = "account | C | 11 | 16 | 16 exists | Account.create | 5 | new account\n";

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// Rules of as many classes, one a line.
std::string distinctRules(int count) {
    // Each rule gets a class of its own, so none shadows another; only the row limit can produce a
    // finding, as the "65 rules" case needs.
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += "class" + std::to_string(i) + " | C | 11 | 16 | 16 exists | Object.create | 5 | x\n";
    }
    return out;
}

// A rule whose constraints cell is the given one.
std::string ruleWith(const std::string& constraints) {
    // Varies only the constraints cell of an otherwise valid rule, so each case's finding comes
    // from that cell alone.
    return "account | C | 11 | 16 | " + constraints + " | Account.create | 5 | c\n";
}

struct RulesCase {
    const char* name;
    std::string text;
    Lines expected;
};

// Common ending of the findings for constraints the module can never satisfy.
constexpr const char* kNeverHolds = ": the constraint never holds";
constexpr const char* kPathGrammar = " does not parse (ARRAY:ELEMENT-...-FIELD, ELEMENT a number or S): ";

// A function-local static builds the cases once and hands back a reference, shared by each caller.
const std::vector<RulesCase>& rulesCases() {
    // The overflow cases show the value the module keeps as the number's low bits: field 16777227
    // is 2^24 + 11, so field 11 is used; 4294967312 is 2^32 + 16, giving 16; 4294967297 gives 1;
    // 4294977396 gives 10100; 4294967301 gives 5. A 25-digit reference of value 1 fits and gives
    // no finding. The "| inside quotes" rule produces two findings, because the cut-off quote also
    // leaves the shortened constraint with an unmatched quote.
    static const std::vector<RulesCase> cases = {
        {"fewer than eight cells",
         "account | C | 11 | 16 | 16 exists | Account.create | 5\n",
         {"event_code.txt:1: error: rule has 7 cells, needs 8: class | action | array field | key "
          "field | constraints | name.verb | priority | comment"}},
        {"action in lower case",
         "account | c | 11 | 16 | 16 exists | Account.create | 5 | x\n",
         {"event_code.txt:1: error: action 'c' is not C, U or D (upper case): the rule never fires"}},
        {"action of two letters",
         "account | CU | 11 | 16 | 16 exists | Account.create | 5 | x\n",
         {"event_code.txt:1: error: action 'CU' is not C, U or D (upper case): the rule never fires"}},
        {"array field not a number",
         "account | C | 11x | 16 | 16 exists | Account.create | 5 | x\n",
         {"event_code.txt:1: error: array field cell (cell 3) '11x' is not a decimal number (the "
          "module reads 11)"}},
        {"key field not a number",
         "account | C | 11 | POID | 16 exists | Account.create | 5 | x\n",
         {"event_code.txt:1: error: key field cell (cell 4) 'POID' is not a decimal number (the "
          "module reads 0)"}},
        {"priority not a number",
         "account | C | 11 | 16 | 16 exists | Account.create | high | x\n",
         {"event_code.txt:1: error: priority cell (cell 7) 'high' is not a decimal number (the "
          "module reads 0)"}},
        {"one component",
         ruleWith("16"),
         {"event_code.txt:1: error: constraint '16' has 1 component, needs 2 (FIELD exists) or 3 "
          "(PATH;TYPE SIGN REFERENCE): the constraint never holds"}},
        {"four components",
         ruleWith("7;3 = 5 6"),
         {"event_code.txt:1: error: constraint '7;3 = 5 6' has 4 components, needs 2 (FIELD "
          "exists) or 3 (PATH;TYPE SIGN REFERENCE): the constraint never holds"}},
        {"more than five components",
         ruleWith("a b c d e f"),
         {"event_code.txt:1: error: constraint 'a b c d e f' has more than 5 components, needs 2 "
          "(FIELD exists) or 3 (PATH;TYPE SIGN REFERENCE): the constraint never holds"}},
        {"two spaces in a comparison",
         ruleWith("7;5  equal x"),
         {"event_code.txt:1: error: constraint '7;5  equal x' has 4 components, needs 2 (FIELD "
          "exists) or 3 (PATH;TYPE SIGN REFERENCE) (two spaces in a row make an empty one): the "
          "constraint never holds"}},
        {"two spaces in an existence test",
         ruleWith("16  exists"),
         {"event_code.txt:1: error: constraint '16  exists' has an empty component (two spaces "
          "in a row): the module reads it as a comparison: the constraint never holds"}},
        {"existence word mistyped",
         ruleWith("16 exist"),
         {"event_code.txt:1: error: constraint '16 exist': 'exist' is not exists or not_exists: "
          "the module lets the test hold whatever the object"}},
        {"existence word in capitals",
         ruleWith("16 EXISTS"),
         {"event_code.txt:1: error: constraint '16 EXISTS': 'EXISTS' is not exists or "
          "not_exists: the module lets the test hold whatever the object"}},
        {"existence test on a path",
         ruleWith("11:2-16 exists"),
         {"event_code.txt:1: error: constraint '11:2-16 exists': an existence test takes a field "
          "number at the top of the flist (the module tests field 11)"}},
        {"number sign in other order",
         ruleWith("7;3 =< 5"),
         {std::string("event_code.txt:1: error: sign '=<' is unknown for type code 3 (signs: = < "
                      "> <= >=)") +
          kNeverHolds}},
        {"string sign of a number",
         ruleWith("7;2 equal 5"),
         {std::string("event_code.txt:1: error: sign 'equal' is unknown for type code 2 (signs: "
                      "= < > <= >=)") +
          kNeverHolds}},
        {"string sign in capitals",
         ruleWith("7;5 EQUAL x"),
         {std::string("event_code.txt:1: error: sign 'EQUAL' is unknown for type code 5 (signs: "
                      "equal contains nequal)") +
          kNeverHolds}},
        {"type code 1",
         ruleWith("7;1 = 5"),
         {std::string("event_code.txt:1: error: constraint '7;1 = 5': type code 1 is not 2 or 3 "
                      "(numbers) or 5 (text)") +
          kNeverHolds}},
        {"no type code",
         ruleWith("7 = 5"),
         {std::string("event_code.txt:1: error: constraint '7 = 5' has no ';' and type code "
                      "after its field path") +
          kNeverHolds}},
        {"type code with letters",
         ruleWith("7;3x = 5"),
         {"event_code.txt:1: error: constraint '7;3x = 5': the type code is not a decimal number "
          "(the module reads 3)"}},
        {"element id not a number",
         ruleWith("11:x-7;3 = 5"),
         {std::string("event_code.txt:1: error: field path '11:x-7'") + kPathGrammar +
          "the step '11:x' needs ':' and an element id or S"}},
        {"step without element",
         ruleWith("11-7;3 = 5"),
         {std::string("event_code.txt:1: error: field path '11-7'") + kPathGrammar +
          "the step '11' needs ':' and an element id or S"}},
        {"substructure mark with more",
         ruleWith("11:S2-7;3 = 5"),
         {std::string("event_code.txt:1: error: field path '11:S2-7'") + kPathGrammar +
          "the step '11:S2' needs ':' and an element id or S"}},
        {"array field of a step not a number",
         ruleWith("x:1-7;3 = 5"),
         {std::string("event_code.txt:1: error: field path 'x:1-7'") + kPathGrammar +
          "the step 'x:1' does not start with an array field number"}},
        {"final field with letters",
         ruleWith("7abc;3 = 5"),
         {std::string("event_code.txt:1: error: field path '7abc'") + kPathGrammar +
          "the field '7abc' is not a decimal number"}},
        {"path ending in a step",
         ruleWith("11:2-;3 = 5"),
         {std::string("event_code.txt:1: error: field path '11:2-'") + kPathGrammar +
          "the field '' is not a decimal number"}},
        {"empty path",
         ruleWith(";3 = 5"),
         {std::string("event_code.txt:1: error: field path ''") + kPathGrammar + "it is empty"}},
        {"reference not a number",
         ruleWith("7;3 = abc"),
         {"event_code.txt:1: error: constraint '7;3 = abc': the reference is not a decimal number "
          "(the module compares with 0)"}},
        {"negative reference",
         ruleWith("7;3 < -1"),
         {"event_code.txt:1: warning: reference -1 is compared as the unsigned number 4294967295"}},
        {"unmatched quote",
         ruleWith("7;5 equal \"abc"),
         {"event_code.txt:1: warning: constraint '7;5 equal \"abc' has an unmatched double quote"}},
        {"nine constraints",
         ruleWith(repeated("16 exists & ", 8) + "16 exists"),
         {"event_code.txt:1: error: 9 constraints, the module takes at most 8: the rule never fires"}},
        {"constraint of 64 characters",
         ruleWith("7;5 equal " + std::string(54, 'x')),
         {"event_code.txt:1: error: constraint '7;5 equal " + std::string(54, 'x') +
          "' has 64 characters, the module takes at most 63: the rule never fires"}},
        {"empty constraints cell",
         "account | C | 11 | 16 | | Account.create | 5 | x\n",
         {"event_code.txt:1: error: the constraints cell is empty: the rule never fires"}},
        {"constraints ending in &",
         ruleWith("16 exists &"),
         {"event_code.txt:1: error: empty constraint (a '&' at an end or two in a row): the rule "
          "never fires"}},
        {"& inside quotes",
         ruleWith("7;5 equal \"a&b\""),
         {"event_code.txt:1: error: '&' inside double quotes: the module cuts the constraints at "
          "every '&', quotes or not"}},
        {"name and verb without a dot",
         "account | C | 11 | 16 | 16 exists | AccountCreate | 5 | x\n",
         {"event_code.txt:1: error: name.verb cell (cell 6) 'AccountCreate' needs exactly one '.' "
          "between object name and verb (it has 0): the module records no event for this rule"}},
        {"name and verb with two dots",
         "account | C | 11 | 16 | 16 exists | Account.create.now | 5 | x\n",
         {"event_code.txt:1: error: name.verb cell (cell 6) 'Account.create.now' needs exactly one '.' "
          "between object name and verb (it has 2): the module records no event for this rule"}},
        {"empty verb",
         "account | C | 11 | 16 | 16 exists | Account. | 5 | x\n",
         {"event_code.txt:1: warning: name.verb cell (cell 6) 'Account.' has an empty object name or verb"}},
        {"33 cells",
         "account | C | 11 | 16 | 16 exists | Account.create | 5 | x" + repeated(" | y", 25) + "\n",
         {"event_code.txt:1: error: line not loaded by the module: more than 32 cells"}},
        {"cell of 128 characters",
         "account | C | 11 | 16 | 16 exists | Account.create | 5 | " + std::string(128, 'c') + "\n",
         {"event_code.txt:1: error: line not loaded by the module: a cell is longer than 127 characters"}},
        {"line of 2048 characters",
         "-- " + std::string(2045, '-') + "\n" + kRule,
         {"event_code.txt:1: error: line longer than 2047 characters: the module reads it as several lines"}},
        {"65 rules",
         distinctRules(65),
         {"event_code.txt:65: error: line not loaded by the module: the table already holds 64 rows"}},
        {"field numbers beyond 24 bits",
         "account | C | 16777227 | 16 | 4294967312 exists & 16777227:1-44;3 = 1 | Account.create | 5 | x\n",
         {"event_code.txt:1: error: field number 16777227 does not fit in 24 bits: the module uses field 11",
          "event_code.txt:1: error: field number 4294967312 does not fit in 24 bits: the module uses field "
          "16",
          "event_code.txt:1: error: field number 16777227 does not fit in 24 bits: the module uses field "
          "11"}},
        {"element id beyond 32 bits",
         ruleWith("40:4294967297-44;3 = 1"),
         {"event_code.txt:1: error: element id 4294967297 does not fit in a signed 32-bit number: the "
          "module uses 1"}},
        {"reference beyond 32 bits",
         ruleWith("40:1-44;3 = 4294977396"),
         {"event_code.txt:1: error: reference 4294977396 does not fit in 32 bits: the module uses 10100"}},
        {"reference of 25 digits", ruleWith("7;3 > 0000000000000000000000001"), {}},
        {"type code beyond 32 bits",
         ruleWith("7;4294967301 equal x"),
         {"event_code.txt:1: error: type code 4294967301 does not fit in a signed 32-bit number: the module "
          "uses 5"}},
        {"priority beyond 32 bits",
         "account | C | 11 | 16 | 16 exists | Account.create | 4294967297 | x\n",
         {"event_code.txt:1: error: priority 4294967297 does not fit in a signed 32-bit number: the module "
          "uses 1"}},
        {"| inside quotes",
         "/account | C | 40 | 16 | 40:1-45;5 nequal \"x|Evil.Created|0|\" & 16 exists | Customer.Created | 2 "
         "| "
         "c\n",
         {"event_code.txt:1: error: a '|' inside a quoted text ends the cell there: the quote opened in the "
          "constraints cell (cell 5) is cut at the next '|' (the module splits a rule at every '|', quotes "
          "or "
          "not)",
          "event_code.txt:1: warning: constraint '40:1-45;5 nequal \"x' has an unmatched double quote"}},
        {"same rule again, class in other case",
         std::string(kRule) + "ACCOUNT | C | 11 | 7 | 16 exists | Account.again | 1 | y\n",
         {"event_code.txt:2: warning: rule never fires: the rule on line 1 has the same class, "
          "action and array field, and its constraints hold whenever these do"}},
        {"earlier rule with fewer constraints",
         std::string(kRule) + ruleWith("7;3 = 5 & 16 exists"),
         {"event_code.txt:2: warning: rule never fires: the rule on line 1 has the same class, "
          "action and array field, and its constraints hold whenever these do"}},
    };
    return cases;
}

// Compares all the lines for each case and labels a failure with the case name, so one wrong case
// does not hide the others.
TEST(CheckRules, FindsEachSeededFault) {
    for (const RulesCase& c : rulesCases()) {
        EXPECT_EQ(printed("event_code.txt", checkRules(c.text)), c.expected) << c.name;
    }
}

// Also shows that a "--" header line and a blank line are skipped, that cells with or without
// surrounding blanks read the same, that priorities -1 and +2 pass, and that a trailing empty
// ninth cell is allowed.
TEST(CheckRules, WellFormedRulesGiveNoFinding) {
    // Every constraint form and field path; rules that differ in action or
    // array field, or whose earlier twin can never fire, shadow nothing.
    const std::string text =
        "-- class | action | array | key | constraints | name.verb | priority | comment\n"
        "\n"
        "   account|C|11|16|16 exists|Account.create|5|aligned or not   \n"
        "account | D | 11 | 16 | 16 not_exists & 11:2-7;3 >= 100 | Account.delete | 1 | x\n"
        "account | U | 11 | 16 | 11:S-7;5 contains \"new york\" & 7;5 equal \"\" | Account.update | -1 | x "
        "|\n"
        "account | U | 12 | 16 | 11:0-22:4-7;2 <= 4294967295 & 7;5 nequal a | Account.update | +2 | x\n"
        "account | U | 13 | 16 | 7;3 = 1 & 7;3 < 2 & 7;3 > 0 & 16 exists | Account.update | 3 | x\n"
        "account | C | 12 | 16 | 16 exists | Account.create | 5 | x\n"
        "service | D | 11 | 16 | 16 exists | Service.delete | 5 | -- a comment cell\n";
    // The two U rules on array fields 12 and 13 and the C rule on field 12 do not share class,
    // action and array field with an earlier rule, so none is reported as shadowed.
    EXPECT_EQ(printed("event_code.txt", checkRules(text)), Lines{});
}

// ------------------------------------------------------- configuration

constexpr const char* kPassword = "s3cr3t-Pa55";

// The six keys, one a line; line n (1-based) replaced by the given text,
// or added behind the last when n is 7.
std::string configWith(std::size_t n, const std::string& line) {
    // A complete, valid configuration with all six keys; each case changes one line of it.
    std::vector<std::string> lines = {"ODBC Name = fmzt_demo",
                                      "db user = fmzt",
                                      std::string("db password = ") + kPassword,
                                      "zentavo id = 0.0.0.1 /service/zentavo 1 0",
                                      "log level = 1",
                                      "log file = fmzt.log"};
    // Any n above 6 appends the line, which is how the cases add a seventh, unknown or repeated
    // key; n is 1-based, so line n is at index n - 1.
    if (n > lines.size()) {
        lines.push_back(line);
    } else {
        lines[n - 1] = line;
    }
    // Every line ends in a newline, including the last, as in a file written by an editor.
    std::string text;
    for (const std::string& l : lines) {
        text += l + "\n";
    }
    return text;
}

struct ConfigCase {
    const char* name;
    std::string text;
    Lines expected;
    bool moduleReadsIt;  // whether readConnectorSettings succeeds on it
};

const std::vector<ConfigCase>& configCases() {
    // moduleReadsIt is false only where a required key is missing, misnamed, has no '=', or has an
    // empty data source name, or where its line is too long or a cell too long to load. A
    // 128-character cell drops the whole line, so a second finding reports 'log file' as missing.
    // The database budget falls back to 300 ms when it is not a whole number and is raised to 50
    // ms below the floor. Text that looks like a password inside a key is printed as '****'.
    static const std::vector<ConfigCase> cases = {
        {"missing key",
         configWith(6, "-- no log file"),
         {"zenTavo.cnf: error: missing key 'log file': the module reads no configuration without it"},
         false},
        {"key in other case",
         configWith(6, "Log file = fmzt.log"),
         {"zenTavo.cnf:6: error: key 'Log file' is not 'log file': keys count letter case and blanks"},
         false},
        {"key without its blank",
         configWith(1, "ODBCName = fmzt_demo"),
         {"zenTavo.cnf:1: error: key 'ODBCName' is not 'ODBC Name': keys count letter case and blanks"},
         false},
        {"key in other case beside the right one",
         configWith(7, "Log File = other.log"),
         {"zenTavo.cnf:7: warning: unknown key 'Log File' is ignored"},
         true},
        {"key without =",
         configWith(6, "log file fmzt.log"),
         {"zenTavo.cnf:6: error: key 'log file' has no '=': the module takes the key as missing"},
         false},
        {"password without =",
         configWith(3, std::string("db password ") + kPassword),
         {"zenTavo.cnf:3: error: key 'db password' has no '=': the module takes the key as missing"},
         false},
        {"line without = and without key",
         configWith(7, "just words"),
         {"zenTavo.cnf:7: error: line has no '=': a line holds KEY = VALUE"},
         true},
        {"log level not a number",
         configWith(5, "log level = high"),
         {"zenTavo.cnf:5: error: log level 'high' is not a decimal number (the module sets level 0)"},
         true},
        {"log level with letters behind",
         configWith(5, "log level = 3x"),
         {"zenTavo.cnf:5: error: log level '3x' is not a decimal number (the module sets level 3)"},
         true},
        {"value cut at a second =",
         configWith(1, "ODBC Name = A=B"),
         {"zenTavo.cnf:1: warning: value cut at the second '=': the module reads only the text "
          "before it as 'ODBC Name'"},
         true},
        {"password cut at a second =",
         configWith(3, std::string("db password = ") + kPassword + "=x"),
         {"zenTavo.cnf:3: warning: value cut at the second '=': the module reads only the text "
          "before it as 'db password'"},
         true},
        {"key again",
         configWith(7, "db user = other"),
         {"zenTavo.cnf:7: warning: key 'db user' again: the module uses line 2"},
         true},
        {"unknown key",
         configWith(7, "colour = blue"),
         {"zenTavo.cnf:7: warning: unknown key 'colour' is ignored"},
         true},
        {"the optional spool key, a path or off",
         configWith(7, "event spool = /var/spool/fmzt.spool") + "event spool = off\n",
         {"zenTavo.cnf:8: warning: key 'event spool' again: the module uses line 7"},
         true},
        {"spool key in other case",
         configWith(7, "Event Spool = off"),
         {"zenTavo.cnf:7: error: key 'Event Spool' is not 'event spool': keys count letter case and blanks"},
         true},
        {"the optional stats folder key, a path or off",
         configWith(7, "stats folder = /var/lib/fmzt/stats") + "stats folder = off\n",
         {"zenTavo.cnf:8: warning: key 'stats folder' again: the module uses line 7"},
         true},
        {"stats folder key in other case",
         configWith(7, "Stats Folder = off"),
         {"zenTavo.cnf:7: error: key 'Stats Folder' is not 'stats folder': keys count letter case and "
          "blanks"},
         true},
        {"spool on the log file",
         configWith(7, "event spool = fmzt.log"),
         {"zenTavo.cnf:7: error: event spool 'fmzt.log' is the log file: a file that is no spool is moved "
          "aside, so the log would be"},
         true},
        {"the optional budget, in milliseconds", configWith(7, "database budget = 250"), {}, true},
        {"budget not a whole number, or out of its range",
         configWith(7, "database budget = 0.5") + "database budget = 9\n",
         {"zenTavo.cnf:7: warning: database budget \"0.5\" is not a whole number of milliseconds; 300 ms are "
          "used",
          "zenTavo.cnf:8: warning: key 'database budget' again: the module uses line 7"},
         true},
        {"budget below the floor",
         configWith(7, "database budget = 9"),
         {"zenTavo.cnf:7: warning: database budget 9 ms is below the floor; 50 ms are used"},
         true},
        {"empty value",
         configWith(6, "log file ="),
         {"zenTavo.cnf:6: warning: key 'log file' has an empty value"},
         true},
        {"zentavo id empty or not a POID",
         configWith(4, "zentavo id = 0.0.0.1 /service/zentavo") + "zentavo id =\n",
         {"zenTavo.cnf:4: error: zentavo id '0.0.0.1 /service/zentavo' is not a POID (database /type id "
          "revision, e.g. 0.0.0.1 /service/zentavo 1 0): the module refuses every request",
          "zenTavo.cnf:7: warning: key 'zentavo id' again: the module uses line 4"},
         true},
        {"empty login, as for an embedded database",
         configWith(2, "db user =") + "db password =\n",
         {"zenTavo.cnf:7: warning: key 'db password' again: the module uses line 3"},
         true},
        {"line of 2048 characters",
         configWith(7, "colour = " + std::string(2039, 'b')),
         {"zenTavo.cnf:7: error: line longer than 2047 characters: the module reads it as several lines"},
         true},
        {"33 cells",
         configWith(7, "colour" + repeated(" = b", 32)),
         {"zenTavo.cnf:7: error: line not loaded by the module: more than 32 cells"},
         true},
        {"cell of 128 characters",
         configWith(6, "log file = " + std::string(128, 'f')),
         {"zenTavo.cnf:6: error: line not loaded by the module: a cell is longer than 127 characters",
          "zenTavo.cnf: error: missing key 'log file': the module reads no configuration without it"},
         false},
        {"empty data source name",
         configWith(1, "ODBC Name ="),
         {"zenTavo.cnf:1: error: key 'ODBC Name' is empty: the module refuses a configuration without a "
          "data source name"},
         false},
        {"password longer than a line holds",
         configWith(3, "db password = " + std::string(2040, ' ') + kPassword),
         {"zenTavo.cnf:3: error: line longer than 2047 characters: the module reads it as several lines"},
         false},
        {"password-like keys, commented out or mistyped",
         configWith(7, std::string("# db password = ") + kPassword) + ";db password = " + kPassword +
             "\ndb  password = " + kPassword + "\nDB Password = " + kPassword + "\n",
         {"zenTavo.cnf:7: warning: unknown key '# db password' is ignored",
          "zenTavo.cnf:8: warning: unknown key ';db password' is ignored",
          "zenTavo.cnf:9: warning: unknown key 'db  password' is ignored",
          "zenTavo.cnf:10: warning: unknown key 'DB Password' is ignored"},
         true},
        {"a password in the key",
         configWith(7, std::string("db password: ") + kPassword + " = x"),
         {"zenTavo.cnf:7: warning: unknown key 'db password ****' is ignored"},
         true},
        {"shipped form: comments, blank lines, empty password",
         "-- connector\n\nODBC Name = fmzt_demo\n  db user = fmzt  \ndb password =\n"
         "zentavo id = 0.0.0.1 /service/zentavo 1 0\n-- levels\nlog level = 3\nlog file = fmzt.log\n",
         {},
         true},
    };
    return cases;
}

// Every printed line is also searched for the password, including the cases where the password
// sits in a mistyped or commented-out key.
TEST(CheckConfig, FindsEachSeededFault) {
    for (const ConfigCase& c : configCases()) {
        const Lines lines = printed("zenTavo.cnf", checkConfig(c.text));
        EXPECT_EQ(lines, c.expected) << c.name;
        for (const std::string& line : lines) {
            EXPECT_EQ(line.find(kPassword), std::string::npos) << c.name << ": " << line;
        }
    }
}

// The checker keeps its own list of the required keys; the module must
// fail on exactly the configurations whose keys the checker calls broken.
TEST(CheckConfig, AgreesWithTheModuleOnEveryConfiguration) {
    // The module looks for zenTavo.cnf through ZT_PORTAL_PATH, so that variable and the working
    // directory both point at the temporary folder that each case overwrites.
    const test::TempDir dir;
    const test::ScopedCwd cwd(dir.path());
    setenv("ZT_PORTAL_PATH", dir.path().c_str(), 1);
    const std::string hostLog = (dir.path() / "host.log").string();
    for (const ConfigCase& c : configCases()) {
        dir.write("zenTavo.cnf", c.text);
        int32_t err = 0;
        // Sends the module's host log into the temporary folder before each reading instead of to
        // wherever the logging setup points.
        pinlog_path_set(hostLog.c_str(), &err);
        // The module prints while it reads; capturing and discarding stdout keeps the test output
        // readable.
        testing::internal::CaptureStdout();
        const bool read = readConnectorSettings() != nullptr;
        testing::internal::GetCapturedStdout();
        // Any mismatch means the checker's list of required keys and the module's reading differ
        // on that configuration.
        EXPECT_EQ(read, c.moduleReadsIt) << c.name;
    }
    // Removes the variable and resets the error level so that later tests do not inherit what
    // these readings left behind.
    unsetenv("ZT_PORTAL_PATH");
    pin_err_set_level(PIN_ERR_LEVEL_DEFAULT);
}

// ------------------------------------------------------------ examples

TEST(CheckExamples, ShippedFilesGiveNoFinding) {
    // FMZT_SOURCE_DIR points at the source tree, so the test reads the examples that are shipped
    // rather than copies of them.
    const std::filesystem::path examples = std::filesystem::path(FMZT_SOURCE_DIR) / "examples";
    const std::string config = test::readFile(examples / "zenTavo.cnf");
    const std::string rules = test::readFile(examples / "event_code.txt");
    // An empty read would make both checks pass vacuously, so it stops the test first.
    ASSERT_FALSE(config.empty());
    ASSERT_FALSE(rules.empty());
    EXPECT_EQ(printed("zenTavo.cnf", checkConfig(config)), Lines{});
    EXPECT_EQ(printed("event_code.txt", checkRules(rules)), Lines{});
}

// ------------------------------------------------------------- command

TEST(CheckCommand, ReportsFindingsAndExitStatus) {
    const test::TempDir dir;
    dir.write("broken/zenTavo.cnf", configWith(6, "Log file = fmzt.log"));
    dir.write("conf/zenTavo.cnf", configWith(7, "-- complete"));
    dir.write("event_code.txt", std::string(kRule) + ruleWith("16 exists & 7;3 < -1"));
    // The runs that do not set ZT_PORTAL_PATH must not inherit one.
    unsetenv("ZT_PORTAL_PATH");

    // An error in the configuration sets status 1; each file gets its own summary line, with the
    // configuration first and then the rules.
    const test::ToolRun broken = test::runFmzt({"check", "--config", "broken"}, dir.path());
    EXPECT_EQ(broken.status, 1) << broken.err;
    EXPECT_EQ(broken.out,
              "broken/zenTavo.cnf:6: error: key 'Log file' is not 'log file': keys count letter "
              "case and blanks\n"
              "broken/zenTavo.cnf: 1 error, 0 warnings\n"
              "event_code.txt:2: warning: reference -1 is compared as the unsigned number 4294967295\n"
              "event_code.txt:2: warning: rule never fires: the rule on line 1 has the same class, "
              "action and array field, and its constraints hold whenever these do\n"
              "event_code.txt: 0 errors, 2 warnings\n");

    // Found as the module finds it: the first entry that holds the file,
    // one trailing "/" dropped. Warnings alone leave the status 0.
    const std::string conf = (dir.path() / "conf").string();
    // ZT_PORTAL_PATH lists a folder without the file and then conf with a trailing "/"; the second
    // entry is used, and the printed path shows a single slash, conf + "/zenTavo.cnf".
    const test::ToolRun portal =
        test::runFmzt({"check", "../event_code.txt"}, dir.path() / "conf",
                      {{"ZT_PORTAL_PATH", (dir.path() / "none").string() + ";" + conf + "/"}});
    EXPECT_EQ(portal.status, 0) << portal.err;
    EXPECT_EQ(portal.out, conf +
                              "/zenTavo.cnf: no problems found\n"
                              "../event_code.txt:2: warning: reference -1 is compared as the "
                              "unsigned number 4294967295\n"
                              "../event_code.txt:2: warning: rule never fires: the rule on line 1 "
                              "has the same class, action and array field, and its constraints hold "
                              "whenever these do\n"
                              "../event_code.txt: 0 errors, 2 warnings\n");

    // Without ZT_PORTAL_PATH both files are looked for in the working
    // directory.
    const test::ToolRun none = test::runFmzt({"check"}, dir.write("empty/.keep", "").parent_path());
    // Each missing file counts as one error with the system's reason, and any error makes the
    // status 1.
    EXPECT_EQ(none.status, 1) << none.err;
    EXPECT_EQ(none.out,
              "zenTavo.cnf: error: cannot be read: No such file or directory\n"
              "zenTavo.cnf: 1 error, 0 warnings\n"
              "event_code.txt: error: cannot be read: No such file or directory\n"
              "event_code.txt: 1 error, 0 warnings\n");
}

// A FIFO is never waited on and a directory is no rule table: both are
// errors, as the module cannot read them either.
TEST(CheckCommand, FilesThatAreNotRegularAreErrors) {
    const test::TempDir dir;
    dir.write("conf/zenTavo.cnf", configWith(7, "-- complete"));
    // With nobody writing to the FIFO, a blocking read would hang the run; the test passes only if
    // the tool refuses it up front.
    ASSERT_EQ(mkfifo((dir.path() / "fifo.txt").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.path() / "rules.d");
    unsetenv("ZT_PORTAL_PATH");
    const struct {
        const char* rules;
        const char* reason;
    } cases[] = {
        {"fifo.txt", "is not a regular file"},
        {"rules.d", "is a directory"},
    };
    for (const auto& c : cases) {
        // The rules path is given as an argument after the options, and the configuration is
        // valid, so the rules file causes the error.
        const test::ToolRun run = test::runFmzt({"check", "--config", "conf", c.rules}, dir.path());
        EXPECT_EQ(run.status, 1) << c.rules;
        EXPECT_NE(run.out.find(std::string(c.rules) + ": error: cannot be read: " + c.reason + "\n"),
                  std::string::npos)
            << run.out;
    }
}

TEST(CheckCommand, ReportsALogFileThatCannotBeOne) {
    const test::TempDir dir;
    dir.write("event_code.txt", kRule);
    // A real directory to name as the log file in one case, and as the parent of a valid log file
    // in another.
    std::filesystem::create_directory(dir.path() / "logs");
    unsetenv("ZT_PORTAL_PATH");
    const struct {
        std::string logFile;
        std::string finding;  // empty: none
    } cases[] = {
        {"event_code.txt",
         "conf/zenTavo.cnf:6: error: log file is the rule file event_code.txt: every request would write "
         "its log records into the rules"},
        {(dir.path() / "event_code.txt").string(),
         "conf/zenTavo.cnf:6: error: log file is the rule file event_code.txt: every request would write "
         "its log records into the rules"},
        {"conf/zenTavo.cnf",
         "conf/zenTavo.cnf:6: error: log file is this configuration file: every request would write its log "
         "records into it"},
        {"logs", "conf/zenTavo.cnf:6: error: log file is a directory: the module cannot log there"},
        {"logs/fmzt.log", ""},
    };
    // Relative log paths are resolved from the folder the tool runs in: "event_code.txt" and its
    // absolute form both name the rule file, and "conf/zenTavo.cnf" names the configuration
    // itself.
    for (const auto& c : cases) {
        dir.write("conf/zenTavo.cnf", configWith(6, "log file = " + c.logFile));
        const test::ToolRun run = test::runFmzt({"check", "--config", "conf"}, dir.path());
        // The configuration is reported first, so the first output line is either its finding or
        // its "no problems found" summary; the rule file's lines follow and are not compared.
        const std::string first = run.out.substr(0, run.out.find('\n'));
        if (c.finding.empty()) {
            // The valid log path leaves no error in either file, so the status is 0.
            EXPECT_EQ(run.status, 0) << c.logFile << "\n" << run.out;
            EXPECT_EQ(first, "conf/zenTavo.cnf: no problems found") << c.logFile;
        } else {
            EXPECT_EQ(run.status, 1) << c.logFile;
            EXPECT_EQ(first, c.finding) << c.logFile;
        }
    }
}

}  // namespace
}  // namespace fmzt::tool
