#include "check_messages.h"

#include <algorithm>

#include "FmEvent/connector_settings.h"
#include "infUtilities/text.h"

namespace fmzt::tool::message {

namespace {

// Wraps the text in single quotes as is, without escaping quotes inside it.
std::string quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// Errors and warnings differ only in severity. Neither changes the text.
Finding error(int line, std::string text) {
    return {line, Severity::kError, std::move(text)};
}

Finding warning(int line, std::string text) {
    return {line, Severity::kWarning, std::move(text)};
}

// Gives each rule column's name with its 1-based cell number for messages. A value outside the
// enumeration falls back to "cell".
const char* columnName(RuleColumn column) {
    switch (column) {
        case kClassColumn:
            return "class cell (cell 1)";
        case kActionColumn:
            return "action cell (cell 2)";
        case kArrayFieldColumn:
            return "array field cell (cell 3)";
        case kKeyFieldColumn:
            return "key field cell (cell 4)";
        case kConstraintsColumn:
            return "constraints cell (cell 5)";
        case kNameVerbColumn:
            return "name.verb cell (cell 6)";
        case kPriorityColumn:
            return "priority cell (cell 7)";
        case kCommentColumn:
            return "comment cell (cell 8)";
    }
    return "cell";
}

// One row per NumberKind: the message name, the largest value that is read as written, and a
// phrase for the width it must fit.
struct NumberRange {
    const char* name;
    uint64_t max;                       // the largest value read as written
    const char* bits;                   // where it must fit
    std::string (*used)(int32_t read);  // what the module makes of the value it read
};

// Keeps the low 24 bits. For example, 16777221 (0x1000005) is reported as "field 5".
std::string fieldUsed(int32_t read) {
    return "field " + std::to_string(static_cast<uint32_t>(read) & 0xFFFFFFU);
}

std::string signedUsed(int32_t read) {
    return std::to_string(read);
}

// Shows the bits as unsigned, so a read of -1 is shown as 4294967295.
std::string unsignedUsed(int32_t read) {
    return std::to_string(static_cast<uint32_t>(read));
}

// Indexed by NumberKind's value, so the rows must stand in the order of that enumeration's values.
const NumberRange& rangeOf(NumberKind kind) {
    static const NumberRange ranges[] = {
        {"field number", 0xFFFFFF, "24 bits", fieldUsed},
        {"element id", 0x7FFFFFFF, "a signed 32-bit number", signedUsed},
        {"type code", 0x7FFFFFFF, "a signed 32-bit number", signedUsed},
        {"reference", 0xFFFFFFFF, "32 bits", unsignedUsed},
        {"priority", 0x7FFFFFFF, "a signed 32-bit number", signedUsed},
    };
    return ranges[static_cast<int>(kind)];
}

constexpr const char* kNeverHolds = ": the constraint never holds";
constexpr const char* kNeverFires = ": the rule never fires";

}  // namespace

Finding cannotRead(std::string_view reason) {
    return error(0, "cannot be read: " + std::string(reason));
}

Finding lineTooLong(int line) {
    return error(line, "line longer than 2047 characters: the module reads it as several lines");
}

Finding lineNotLoaded(int line, std::string_view reason) {
    return error(line, "line not loaded by the module: " + std::string(reason));
}

Finding tooFewCells(int line, int32_t cells) {
    // For example, 5 cells give "rule has 5 cells, needs 8: ...".
    return error(line, "rule has " + std::to_string(cells) +
                           " cells, needs 8: class | action | array field | key field | "
                           "constraints | name.verb | priority | comment");
}

Finding badAction(int line, std::string_view action) {
    return error(line, "action " + quoted(action) + " is not C, U or D (upper case)" + kNeverFires);
}

Finding columnNotNumber(int line, RuleColumn column, std::string_view text, int32_t readAs) {
    // readAs is the number the module took from the text, passed in by the caller.
    return error(line, std::string(columnName(column)) + " " + quoted(text) +
                           " is not a decimal number (the module reads " + std::to_string(readAs) + ")");
}

Finding nameVerbDots(int line, std::string_view cell, int32_t parts) {
    // parts - 1 is the number of dots: "a.b.c" has 3 parts and is reported as having 2, and "ab"
    // is reported as having 0.
    return error(line, std::string(columnName(kNameVerbColumn)) + " " + quoted(cell) +
                           " needs exactly one '.' between object name and verb (it has " +
                           std::to_string(parts - 1) + "): the module records no event for this rule");
}

Finding emptyNameOrVerb(int line, std::string_view cell) {
    return warning(line, std::string(columnName(kNameVerbColumn)) + " " + quoted(cell) +
                             " has an empty object name or verb");
}

Finding neverFires(int line, int earlierLine) {
    return warning(line, "rule never fires: the rule on line " + std::to_string(earlierLine) +
                             " has the same class, action and array field, and its constraints "
                             "hold whenever these do");
}

// A leading sign is dropped before the range test, so "-5" is tested as 5. The rest must be
// digits; this function does not check that.
bool wraps(NumberKind kind, std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        text.remove_prefix(1);
    }
    // Strips leading zeros. An all-zero or empty text becomes empty, gives value 0 and never
    // wraps.
    text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
    // 20 digits or more are beyond every range; fewer fit in 64 bits.
    if (text.size() >= 20) {
        return true;
    }
    uint64_t value = 0;
    for (const char c : text) {
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    // For example, field number "+0016777216": after the sign and zeros, 16777216 exceeds 16777215
    // (0xFFFFFF), so it wraps.
    return value > rangeOf(kind).max;
}

Finding numberWraps(int line, NumberKind kind, std::string_view text) {
    const NumberRange& range = rangeOf(kind);
    // decimalValue gives the value the module read from the text, and the kind's used function
    // shows what the module then makes of it.
    return error(line, std::string(range.name) + " " + std::string(text) + " does not fit in " + range.bits +
                           ": the module uses " + range.used(decimalValue(text)));
}

Finding pipeInQuotes(int line, int32_t cell) {
    // Indices up to kCommentColumn get the column's name. Beyond that, the index is shown counted
    // from 1, so index 9 reads "cell 10".
    const std::string where = cell <= kCommentColumn ? columnName(static_cast<RuleColumn>(cell))
                                                     : "cell " + std::to_string(cell + 1);
    return error(line, "a '|' inside a quoted text ends the cell there: the quote opened in the " + where +
                           " is cut at the next '|' (the module splits a rule at every '|', quotes or not)");
}

Finding emptyConstraints(int line) {
    return error(line, "the constraints cell is empty" + std::string(kNeverFires));
}

Finding ampersandInQuotes(int line) {
    return error(line,
                 "'&' inside double quotes: the module cuts the constraints at every '&', quotes "
                 "or not");
}

Finding tooManyConstraints(int line, int32_t count) {
    return error(line, std::to_string(count) + " constraints, the module takes at most 8" + kNeverFires);
}

Finding constraintTooLong(int line, std::string_view constraint, std::size_t length) {
    return error(line, "constraint " + quoted(constraint) + " has " + std::to_string(length) +
                           " characters, the module takes at most 63" + kNeverFires);
}

Finding emptyConstraint(int line) {
    return error(line, "empty constraint (a '&' at an end or two in a row)" + std::string(kNeverFires));
}

Finding unmatchedQuote(int line, std::string_view constraint) {
    return warning(line, "constraint " + quoted(constraint) + " has an unmatched double quote");
}

Finding componentCount(int line, std::string_view constraint, std::string_view count,
                       bool hasEmptyComponent) {
    // count arrives as text, and only "1" takes the singular. For example, count "4" with an empty
    // component adds the two-spaces hint before kNeverHolds.
    return error(line, "constraint " + quoted(constraint) + " has " + std::string(count) +
                           (count == "1" ? " component" : " components") +
                           ", needs 2 (FIELD exists) or 3 (PATH;TYPE SIGN REFERENCE)" +
                           (hasEmptyComponent ? " (two spaces in a row make an empty one)" : "") +
                           kNeverHolds);
}

Finding emptyComponent(int line, std::string_view constraint) {
    return error(line, "constraint " + quoted(constraint) +
                           " has an empty component (two spaces in a row): the module reads it as "
                           "a comparison" +
                           kNeverHolds);
}

Finding existenceWord(int line, std::string_view constraint, std::string_view word) {
    return error(line, "constraint " + quoted(constraint) + ": " + quoted(word) +
                           " is not exists or not_exists: the module lets the test hold whatever "
                           "the object");
}

Finding existenceField(int line, std::string_view constraint, int32_t readAs) {
    return error(line, "constraint " + quoted(constraint) +
                           ": an existence test takes a field number at the top of the flist "
                           "(the module tests field " +
                           std::to_string(readAs) + ")");
}

Finding missingTypeCode(int line, std::string_view constraint) {
    return error(line, "constraint " + quoted(constraint) + " has no ';' and type code after its field path" +
                           kNeverHolds);
}

Finding typeCodeNotNumber(int line, std::string_view constraint, int32_t readAs) {
    return error(line, "constraint " + quoted(constraint) +
                           ": the type code is not a decimal number (the module reads " +
                           std::to_string(readAs) + ")");
}

Finding unknownTypeCode(int line, std::string_view constraint, int32_t typeCode) {
    return error(line, "constraint " + quoted(constraint) + ": type code " + std::to_string(typeCode) +
                           " is not 2 or 3 (numbers) or 5 (text)" + kNeverHolds);
}

Finding unknownSign(int line, std::string_view sign, int32_t typeCode, std::string_view signs) {
    return error(line, "sign " + quoted(sign) + " is unknown for type code " + std::to_string(typeCode) +
                           " (signs: " + std::string(signs) + ")" + kNeverHolds);
}

Finding referenceNotNumber(int line, std::string_view constraint, int32_t readAs) {
    return error(line, "constraint " + quoted(constraint) +
                           ": the reference is not a decimal number (the module compares with " +
                           std::to_string(readAs) + ")");
}

Finding negativeReference(int line, std::string_view reference, uint32_t comparedAs) {
    // comparedAs is computed by the caller. For example, reference "-1" is shown as 4294967295.
    return warning(line, "reference " + std::string(reference) + " is compared as the unsigned number " +
                             std::to_string(comparedAs));
}

Finding badFieldPath(int line, std::string_view path, PathProblem problem, std::string_view piece) {
    std::string why;
    // piece appears only for the three cases that name a step or field. kEmpty ignores it.
    switch (problem) {
        case PathProblem::kEmpty:
            why = "it is empty";
            break;
        case PathProblem::kFieldNotNumber:
            why = "the field " + quoted(piece) + " is not a decimal number";
            break;
        case PathProblem::kArrayNotNumber:
            why = "the step " + quoted(piece) + " does not start with an array field number";
            break;
        case PathProblem::kStepWithoutElement:
            why = "the step " + quoted(piece) + " needs ':' and an element id or S";
            break;
    }
    return error(line, "field path " + quoted(path) +
                           " does not parse (ARRAY:ELEMENT-...-FIELD, ELEMENT a number or S): " + why);
}

Finding missingKey(std::string_view key) {
    return error(0, "missing key " + quoted(key) + ": the module reads no configuration without it");
}

Finding keyNearMiss(int line, std::string_view key, std::string_view expected) {
    // The found key passes through shownKey before quoting, while the expected key is quoted as
    // given.
    return error(line, "key " + quoted(shownKey(key)) + " is not " + quoted(expected) +
                           ": keys count letter case and blanks");
}

Finding keyWithoutEquals(int line, std::string_view key) {
    return error(line, "key " + quoted(key) + " has no '=': the module takes the key as missing");
}

Finding lineWithoutEquals(int line) {
    return error(line, "line has no '=': a line holds KEY = VALUE");
}

Finding valueCut(int line, std::string_view key) {
    return warning(line,
                   "value cut at the second '=': the module reads only the text before it as " + quoted(key));
}

Finding duplicateKey(int line, std::string_view key, int firstLine) {
    // firstLine is the earlier line the module keeps. This later line only draws a warning.
    return warning(line, "key " + quoted(key) + " again: the module uses line " + std::to_string(firstLine));
}

Finding unknownKey(int line, std::string_view key) {
    // Unknown keys are warnings, since the module skips them.
    return warning(line, "unknown key " + quoted(shownKey(key)) + " is ignored");
}

Finding logLevelNotNumber(int line, std::string_view value, int32_t readAs) {
    return error(line, "log level " + quoted(value) + " is not a decimal number (the module sets level " +
                           std::to_string(readAs) + ")");
}

Finding zentavoIdNotPoid(int line, std::string_view value) {
    // The example POID in the message shows the expected shape: database, /type, id and revision.
    return error(line, "zentavo id " + quoted(value) +
                           " is not a POID (database /type id revision, e.g. 0.0.0.1 /service/zentavo 1 0): "
                           "the module refuses every request");
}

Finding emptyValue(int line, std::string_view key) {
    return warning(line, "key " + quoted(key) + " has an empty value");
}

Finding spoolIsLogFile(int line, std::string_view path) {
    // An error rather than a warning: the message explains that a file which is no spool is moved
    // aside, which would move the log.
    return error(line, "event spool " + quoted(path) +
                           " is the log file: a file that is no spool is moved aside, so the log would be");
}

Finding badStoreBudget(int line, std::string_view problem) {
    return warning(line, "database budget " + std::string(problem));
}

Finding logFileIsRuleFile(int line, std::string_view rulesFile) {
    return error(line, "log file is the rule file " + std::string(rulesFile) +
                           ": every request would write its log records into the rules");
}

Finding logFileIsConfigFile(int line) {
    return error(line,
                 "log file is this configuration file: every request would write its log records into it");
}

Finding logFileIsDirectory(int line) {
    return error(line, "log file is a directory: the module cannot log there");
}

Finding logFileNotWritable(int line, std::string_view problem) {
    return error(line, "log file cannot be opened for writing (" + std::string(problem) +
                           "): the host library writes the module's records to standard error instead");
}

Finding statsFolderNotUsable(int line, std::string_view problem) {
    // The module still runs with this problem but counts nothing, as the message says.
    return error(line, "stats folder cannot be used (" + std::string(problem) +
                           "): the module says so at level 1 and counts nothing");
}

Finding emptyDataSource(int line) {
    // An empty data source name is an error, since the module refuses the whole configuration.
    return error(line,
                 "key 'ODBC Name' is empty: the module refuses a configuration without a data source name");
}

}  // namespace fmzt::tool::message
